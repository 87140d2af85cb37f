#include "service/metrics/status_line.h"

#include <system_error>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"

namespace quorvel::service {

StatusSample SampleStatus(const ServiceCounters& c) {
  StatusSample s;
  s.received = c.notesReceived.Value();
  s.judged = c.notesJudged.Value();
  s.skipped = c.skippedTooShort.Value() + c.skippedDuplicate.Value() + c.skippedOwnLink.Value();
  s.dropped = c.droppedQueueFull.Value();
  s.ai = c.verdictsAI.Value();
  s.human = c.verdictsHuman.Value();
  s.published = c.verdictsPublished.Value();
  s.rateLimited = c.verdictsRateLimited.Value();
  s.failed = c.verdictsFailed.Value();
  return s;
}

std::string statusLine(const StatusSample& b, const StatusSample& n, std::chrono::nanoseconds interval,
                       const PoolState& pool, int64_t connections, size_t depth, size_t capacity) {
  auto d = [](uint64_t now, uint64_t before) { return static_cast<int64_t>(now - before); };
  return base::Format(
      "status (last %s): notes received=%d judged=%d skipped=%d dropped=%d; verdicts ai=%d human=%d published=%d "
      "rate-limited=%d failed=%d; pool relays=%d backing-off=%d connections=%d; queue %d/%d",
      base::FormatDuration(interval), d(n.received, b.received), d(n.judged, b.judged), d(n.skipped, b.skipped),
      d(n.dropped, b.dropped), d(n.ai, b.ai), d(n.human, b.human), d(n.published, b.published),
      d(n.rateLimited, b.rateLimited), d(n.failed, b.failed), pool.relays, pool.backingOff, connections,
      static_cast<int64_t>(depth), static_cast<int64_t>(capacity));
}

StatusReporter::StatusReporter(ServiceView view, std::chrono::nanoseconds interval)
    : view_(std::move(view)), interval_(interval) {}

base::Result<void> StatusReporter::Start(const base::RunSignal& signal) {
  if (interval_ <= std::chrono::nanoseconds::zero() || !view_.counters) return base::Ok();
  try {
    // The first line counts from the reporter's start.
    thread_ = std::jthread([this, before = SampleStatus(*view_.counters)](std::stop_token stop) { run(stop, before); });
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("start status line thread: %s", e.what()));
  }
  onSignal_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      signal.Token(), std::function<void()>([this] { thread_.request_stop(); }));
  return base::Ok();
}

StatusReporter::~StatusReporter() {
  onSignal_.reset();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void StatusReporter::run(std::stop_token stop, StatusSample before) {
  auto next = std::chrono::steady_clock::now() + interval_;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Wakes early only when asked to stop.
      if (wake_.wait_until(lock, stop, next, [] { return false; }), stop.stop_requested()) return;
    }
    next += interval_;
    StatusSample now = SampleStatus(*view_.counters);
    const PoolState pool = view_.pool ? view_.pool() : PoolState{};
    const int64_t connections = view_.counters->watchConnected.Value() + view_.counters->publishConnections.Value();
    base::LogLine(statusLine(before, now, interval_, pool, connections, view_.queueDepth ? view_.queueDepth() : 0,
                             view_.queueCapacity));
    before = now;
  }
}

}  // namespace quorvel::service
