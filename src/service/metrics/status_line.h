// The periodic status line: every -status-interval one log line with what the
// service did since the previous line and the state of its pool and queue,
// so an operator without Prometheus still sees that it is alive.
//
// Thread safety: the reporter runs on a thread of its own and reads only the
// view (atomics and short locks); it ends when the run signal fires or when
// it is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>
#include <thread>

#include "base/error.h"
#include "base/run_signal.h"
#include "service/metrics/service_view.h"

namespace quorvel::service {

// The counters the status line reports as differences.
struct StatusSample {
  uint64_t received = 0, judged = 0, skipped = 0, dropped = 0;
  uint64_t ai = 0, human = 0, published = 0, rateLimited = 0, failed = 0;
  std::vector<uint64_t> byRelay{};  // notes per watch relay
  uint64_t optedOutNotes = 0;
  int64_t optedOutAuthors = 0;  // a level, not a count
  uint64_t requests = 0, answers = 0, answerRate = 0, notFound = 0, tooShort = 0, notNote = 0;
};

// The parts of the status line beyond the first: which ones a run shows.
struct StatusParts {
  std::vector<std::string> watchRelays;  // shown when more than one
  bool optOuts = false, answers = false;
};

StatusSample SampleStatus(const ServiceCounters& c);

// "status (last <interval>): notes received=.. judged=.. skipped=..
// dropped=..; verdicts ai=.. human=.. published=.. rate-limited=..
// failed=..; pool relays=.. backing-off=.. connections=..; queue <depth>/<capacity>"
// with the differences of `now` and `before`; then, as `parts` asks,
// "; watch <url>=.. <url>=..", "; opted-out authors=.. notes=.." and
// "; requests=.. answers=.. rate-limited=.. not-found=.. too-short=.. not-note=..".
std::string statusLine(const StatusSample& before, const StatusSample& now, std::chrono::nanoseconds interval,
                       const PoolState& pool, int64_t connections, size_t depth, size_t capacity,
                       const StatusParts& parts = {});

class StatusReporter {
 public:
  // A reporter of a line every `interval`; Start starts it.
  StatusReporter(ServiceView view, std::chrono::nanoseconds interval);
  // Logs a line every `interval` until `signal` fires or the reporter is
  // destroyed. An interval of zero or less starts nothing. Fails with "start
  // status line thread: <reason>" when its thread cannot be created.
  base::Result<void> Start(const base::RunSignal& signal);
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

 private:
  void run(std::stop_token stop, StatusSample before);

  const ServiceView view_;
  const std::chrono::nanoseconds interval_;
  StatusParts parts_;
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread thread_;
  std::unique_ptr<std::stop_callback<std::function<void()>>> onSignal_;
};

}  // namespace quorvel::service
