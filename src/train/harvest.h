// Harvesting: kind-1 notes of a time window from one or more relays into a
// corpus file (harvest_file.h), for the model tool's other commands.
//
// Each relay is paged backwards through the window with one subscription per
// page, {"kinds":[1],"since":S,"until":U,"limit":N}: the next page's `until`
// is the oldest `created_at` of the page before (inclusive, so notes of that
// second that did not fit come next). A relay may return fewer notes than
// asked (its own maximum); paging goes on until a page ends ("EOSE") without
// a note this relay had not already sent, so neither a short page nor a
// relay's cap ends it early. A page of nothing new, all from its own `until`
// second, moves on to the second before (when that second held more notes
// than a page, the rest of it is skipped).
//
// Every note passes the relay client's checks (id and signature verified,
// 1 MiB per message); notes outside the window or of another kind are
// dropped, as are duplicates by event id (across relays) and by exact text
// (across relays and earlier runs), blank notes, and notes with a line that
// is exactly "%". Relay URLs pass the service's pool rule (no loopback or
// private hosts, and no name that resolves to such an address) unless
// private relays are allowed.
//
// Relays are harvested side by side. A relay that refuses the connection or
// the subscription ("CLOSED", a "NOTICE" instead of an answer) or that stalls
// (no message for the request timeout) is reported and left; the others go
// on. The limits on notes and bytes count the whole corpus file, earlier
// runs included; the time limit counts this run. After every page the
// corpus is flushed and the state file saved, so an interrupted harvest
// (the run signal, a limit, a crash) goes on from the last whole page when
// run again with the same file.
//
// Thread safety: Harvest runs on the calling thread; `signal` may be fired
// from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "train/progress.h"

namespace quorvel::train {

struct HarvestOptions {
  std::vector<std::string> relays;  // ws:// or wss:// URLs
  // The window, inclusive at both ends, in unix seconds. Unset: the window
  // of the state file of an earlier run (since 0 and until now without one).
  std::optional<int64_t> since, until;
  int64_t maxNotes = 100000;
  int64_t maxBytes = 64 << 20;
  std::chrono::nanoseconds maxTime = std::chrono::hours(1);
  // The longest wait for a relay's next message while a page is open, and
  // for a connection's handshake.
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(20);
  // After a "NOTICE" on a page that has brought nothing yet, the longest wait
  // for the page's end before the relay counts as refusing.
  std::chrono::nanoseconds noticeGrace = std::chrono::seconds(2);
  // The `limit` of each page; at most kMaxHarvestPage.
  int64_t pageSize = 200;
  bool allowPrivateRelays = false;
};

// A page never holds more notes than the relay client's event queue, which
// drops what does not fit.
inline constexpr int64_t kMaxHarvestPage = 250;

struct RelayReport {
  std::string url;              // as given
  int64_t notes = 0;            // notes this relay added to the file
  int64_t pages = 0;            // pages answered in this run
  bool answered = false;        // at least one page ended ("EOSE")
  bool complete = false;        // the relay's window is exhausted
  std::optional<int64_t> reached;  // the `until` of its next page
  std::string error;            // why the relay was left; empty when it was not
};

struct HarvestReport {
  std::vector<RelayReport> relays;
  int64_t since = 0, until = 0;
  int64_t added = 0, addedBytes = 0;    // this run
  int64_t totalNotes = 0, totalBytes = 0;  // the whole file
  int64_t duplicates = 0, separators = 0, blank = 0, outside = 0;
  std::string stopReason;  // empty when every relay finished or failed
};

// Harvests into the corpus file `path` (and its state file). Fails only for
// what concerns every relay: the files, a window that differs from the state
// file's, bad options. Relay failures are in the report.
base::Result<HarvestReport> Harvest(const base::RunSignal& signal, const std::string& path,
                                    const HarvestOptions& options, Progress* progress);

}  // namespace quorvel::train
