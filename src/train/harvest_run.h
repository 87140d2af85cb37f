// The bookkeeping of one harvest run, apart from its network side: the
// state the relay tasks share, and what happens to each note a relay sends
// (checks, repeats, limits, the corpus file and the resume state).
//
// Thread safety: everything here runs on the harvest's one loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "nostr/event.h"
#include "train/harvest.h"
#include "train/harvest_file.h"
#include "train/progress.h"

namespace quorvel::train {

struct HarvestRelay {
  RelayReport* report = nullptr;
  std::string url;                       // normalised
  std::unordered_set<std::string> seen;  // event ids this relay sent in this run
};

// Everything the relay tasks share. They all run on one thread, and the
// whole run ends (io_context::run returns) before Harvest's frame goes.
struct HarvestRun {
  HarvestRun(const HarvestOptions& o, CorpusAppender& c, HarvestState& s, std::string sp, HarvestReport& r, Progress* p)
      : opt(o), out(c), state(s), statePath(std::move(sp)), report(r), progress(p) {}

  const HarvestOptions& opt;
  CorpusAppender& out;
  HarvestState& state;
  const std::string statePath;
  HarvestReport& report;
  Progress* progress;
  // Fired by the run signal, a limit, or a file error: every relay stops.
  base::RunSignal stop;
  std::unordered_set<std::string> ids;  // event ids of every relay in this run
  std::optional<base::Error> fileError;
  int active = 0;
  const std::vector<HarvestRelay>* relays = nullptr;  // those of this run
  std::function<void()> allRelaysDone;  // cancels the time limit

  void Stop(std::string reason) {
    if (stop.Fired()) return;
    report.stopReason = std::move(reason);
    stop.Fire();
  }
};

struct HarvestPage {
  int64_t events = 0;   // notes of the window at or before the page's until
  int64_t fresh = 0;    // of them, ids this relay had not sent before
  int64_t atUntil = 0;  // of them, of the page's until itself
  int64_t oldest = std::numeric_limits<int64_t>::max();
};

// Records `error` as the relay's failure and logs it.
void FailRelay(HarvestRelay& rr, std::string error);
// One note from a relay, on a page whose until is `pageUntil`.
void TakeNote(HarvestRun& run, HarvestRelay& rr, HarvestPage& page, const nostr::Event& ev, int64_t pageUntil);
// Makes the progress of a page permanent: the notes first, then the state
// that vouches for them.
void Checkpoint(HarvestRun& run);
// Shows on the progress bar how far the relays have got.
void ShowStage(HarvestRun& run);
// The relays of `opt` to ask, normalised, each once, with a cursor in
// `state` and a row in `report` (a refused or repeated URL gets only its row,
// with the reason).
std::vector<HarvestRelay> PrepareRelays(const HarvestOptions& opt, HarvestState& state, HarvestReport& report);

}  // namespace quorvel::train
