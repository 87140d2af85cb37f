// The detector workers: each takes notes from `work` until the queue is closed
// and drained, judges each note's content and hands the verdict on.
//
// Detection is the slow step and runs only here, never on the thread that reads
// the relay, so a slow detector costs dropped notes, not a stalled connection.
// After the run signal fires the workers still drain the queue; detection gets
// the fired stop token and ends early.
//
// Thread safety: any number of workers may share one queue; `detect` and
// `onVerdict` are called from every worker thread at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "nostr/event.h"
#include "service/watch/watch_loop.h"

namespace quorvel::service {

// The label of the verbose worker line: `label`, then " | " and `trollLabel`
// when there is one.
std::string workerLabel(std::string_view label, std::string_view trollLabel);

// Logs "worker <id>: event <first 12 of id> → <label>".
void logWorkerLine(int id, std::string_view eventID, std::string_view label, std::string_view trollLabel);

// One worker. `detect(stop_token, content)` returns a verdict with `Label` and
// `TrollLabel` strings; `onVerdict(event, verdict)` decides what follows (the
// publication step). With `verbose` every judged note is logged.
template <typename Detect, typename OnVerdict>
void workerLoop(int id, WorkQueue& work, const base::RunSignal& signal, bool verbose, Detect&& detect,
                OnVerdict&& onVerdict) {
  while (auto ev = work.Pop()) {
    const std::shared_ptr<const nostr::Event>& note = *ev;
    auto verdict = detect(signal.Token(), note->Content);
    if (verbose) logWorkerLine(id, note->ID, verdict.Label, verdict.TrollLabel);
    onVerdict(note, verdict);
  }
}

// Starts `count` threads (none for 0 or less) into `threads`, thread i
// running run(i). When a thread cannot be created, fails with "start worker
// <i>: <reason>"; the threads started before it stay in `threads`, for the
// caller to end (they run until their queue closes).
base::Result<void> StartWorkers(int64_t count, const std::function<void(int)>& run, std::vector<std::jthread>& threads);

}  // namespace quorvel::service
