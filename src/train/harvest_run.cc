/*
 * Handles each note a relay sends and the run's shared bookkeeping. TakeNote checks kind and
 * window, updates the page counters that harvestRelay uses to choose the next until, drops
 * repeats, and appends under the note and byte limits, stopping the whole run on a limit or a
 * write error. Checkpoint makes a page permanent, ShowStage summarises the cursors, and
 * PrepareRelays normalises URLs and seeds their cursors.
 */
#include "train/harvest_run.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "net/relay_url.h"
#include "train/harvest_time.h"

namespace quorvel::train {

// This leaves only this relay; the run's stop is not fired.
void FailRelay(HarvestRelay& rr, std::string error) {
  base::Logf("harvest %s: %s", rr.url, base::EscapeForLog(error));
  rr.report->error = std::move(error);
}

void TakeNote(HarvestRun& run, HarvestRelay& rr, HarvestPage& page, const nostr::Event& ev, int64_t pageUntil) {
  if (ev.Kind != 1 || ev.CreatedAt < run.state.since || ev.CreatedAt > run.state.until) {
    ++run.report.outside;
    return;
  }
  // A note newer than pageUntil can still be stored, but it does not count towards the page's
  // paging decision.
  const bool ofPage = ev.CreatedAt <= pageUntil;
  if (ofPage) {
    ++page.events;
    page.oldest = std::min(page.oldest, ev.CreatedAt);
    if (ev.CreatedAt == pageUntil) ++page.atUntil;
  }
  // Pages overlap by one second: a note sent again is paging, not a duplicate.
  if (!rr.seen.insert(ev.ID).second) return;
  if (ofPage) ++page.fresh;
  // This check comes after seen, so a note another relay already sent still counts as fresh paging
  // progress for this relay.
  if (!run.ids.insert(ev.ID).second) {
    ++run.report.duplicates;
    return;
  }
  std::optional<std::string> text = CorpusText(ev.Content);
  if (!text) {
    ++(HasSeparatorLine(ev.Content) ? run.report.separators : run.report.blank);
    return;
  }
  if (run.out.Contains(*text)) {
    ++run.report.duplicates;
    return;
  }
  // After the stop, notes still feed the page counters above but are no longer written.
  if (run.stop.Fired()) return;
  if (run.out.Notes() >= run.opt.maxNotes) return run.Stop("--max-notes reached");
  const int64_t bytes = CorpusAppender::RecordBytes(*text);
  // With Bytes 100, maxBytes 110 and an 8-character text (record of 11 bytes), 111 > 110, so the
  // run stops and the note is not written.
  if (run.out.Bytes() + bytes > run.opt.maxBytes) return run.Stop("--max-bytes reached");
  if (auto w = run.out.Append(*text); !w) {
    run.fileError = w.error();
    return run.Stop("write failed");
  }
  ++rr.report->notes;
  ++run.report.added;
  run.report.addedBytes += bytes;
  if (run.progress) run.progress->Add(1, bytes);
  // Stops as soon as the limit is reached, rather than waiting for the next note.
  if (run.out.Notes() >= run.opt.maxNotes) run.Stop("--max-notes reached");
}

// Does nothing after a file error, so the state is not saved over notes that failed to be written.
void Checkpoint(HarvestRun& run) {
  if (run.fileError) return;
  auto synced = run.out.Sync();
  if (synced) synced = SaveHarvestState(run.statePath, run.state);
  if (!synced) {
    run.fileError = synced.error();
    run.Stop("write failed");
  }
}

void ShowStage(HarvestRun& run) {
  if (!run.progress) return;
  int done = 0;
  // Paging runs backwards, so the largest until among unfinished relays is the one furthest
  // behind.
  std::optional<int64_t> newest;  // the relay furthest behind
  for (const HarvestRelay& rr : *run.relays) {
    // .at relies on PrepareRelays having given every run relay a cursor.
    const RelayCursor& cur = run.state.relays.at(rr.url);
    if (cur.done) ++done;
    else if (!newest || cur.until > *newest) newest = cur.until;
  }
  const size_t total = run.relays->size();
  run.progress->Stage(newest ? base::Format("%d/%d relays done, paging at %s", done, total, FormatUnixUTC(*newest))
                             : base::Format("%d/%d relays done", done, total));
}

std::vector<HarvestRelay> PrepareRelays(const HarvestOptions& opt, HarvestState& state, HarvestReport& report) {
  // report.relays is sized once up front, so the pointers to its rows stored in each HarvestRelay
  // stay valid.
  report.relays.resize(opt.relays.size());
  std::vector<HarvestRelay> runs;
  runs.reserve(opt.relays.size());
  std::unordered_set<std::string> urls;
  for (size_t i = 0; i < opt.relays.size(); ++i) {
    RelayReport& rep = report.relays[i];
    rep.url = opt.relays[i];
    std::string url = net::normalizeURL(opt.relays[i], opt.allowPrivateRelays);
    if (url.empty()) {
      rep.error = opt.allowPrivateRelays
                      ? "refused relay URL: not a ws:// or wss:// URL of a host"
                      : "refused relay URL: not a ws:// or wss:// URL of a public host (--allow-private-relays "
                        "admits loopback and private ones)";
      base::Logf("harvest %s: %s", base::EscapeForLog(opt.relays[i]), rep.error);
      continue;
    }
    if (!urls.insert(url).second) {
      rep.error = "given twice";
      continue;
    }
    // try_emplace keeps a cursor loaded from the state file. A new relay starts at the window's
    // until, not done.
    state.relays.try_emplace(url, RelayCursor{state.until, false});
    runs.push_back(HarvestRelay{&rep, url, {}});
  }
  return runs;
}

}  // namespace quorvel::train
