/*
 * Builds the periodic status log line and runs the thread that writes it. SampleStatus copies the
 * counters into a StatusSample, and statusLine prints the difference between two samples alongside
 * the current pool, connection and queue levels. StatusReporter takes its first sample when Start
 * is called and then loops on its own thread: it waits one interval, takes a new sample, logs the
 * line and keeps that sample as the baseline for the next line. The run signal and the destructor
 * both end the loop through the thread's stop token.
 */
#include "service/metrics/status_line.h"

#include <system_error>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"

namespace quorvel::service {

// Each counter is read once, so a line never mixes two reads of the same counter; the three skip
// reasons are summed into one figure. byRelay follows the counters' relay index, which is the same
// index the constructor uses to collect the relay URLs.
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
  for (size_t i = 0; i < c.notesByRelay.Size(); ++i) s.byRelay.push_back(c.notesByRelay.Value(i));
  s.optedOutNotes = c.skippedOptedOut.Value();
  s.optedOutAuthors = c.optedOutAuthors.Value();
  s.requests = c.requests.Value();
  s.answers = c.answers.Value();
  s.answerRate = c.answersRateLimited.Value();
  s.notFound = c.answersNotFound.Value();
  s.tooShort = c.answersTooShort.Value();
  s.notNote = c.answersNotNote.Value();
  return s;
}

std::string statusLine(const StatusSample& b, const StatusSample& n, std::chrono::nanoseconds interval,
                       const PoolState& pool, int64_t connections, size_t depth, size_t capacity,
                       const StatusParts& parts) {
  // The unsigned difference is cast to a signed value for printing: with before=100 and now=120
  // the line shows 20.
  auto d = [](uint64_t now, uint64_t before) { return static_cast<int64_t>(now - before); };
  std::string line = base::Format(
      "status (last %s): notes received=%d judged=%d skipped=%d dropped=%d; verdicts ai=%d human=%d published=%d "
      "rate-limited=%d failed=%d; pool relays=%d backing-off=%d connections=%d; queue %d/%d",
      base::FormatDuration(interval), d(n.received, b.received), d(n.judged, b.judged), d(n.skipped, b.skipped),
      d(n.dropped, b.dropped), d(n.ai, b.ai), d(n.human, b.human), d(n.published, b.published),
      d(n.rateLimited, b.rateLimited), d(n.failed, b.failed), pool.relays, pool.backingOff, connections,
      static_cast<int64_t>(depth), static_cast<int64_t>(capacity));
  if (parts.watchRelays.size() > 1) {
    line += "; watch";
    for (size_t i = 0; i < parts.watchRelays.size(); ++i) {
      // A relay index that is missing from either sample counts as 0 there, so the two samples'
      // byRelay lengths need not match.
      const uint64_t was = i < b.byRelay.size() ? b.byRelay[i] : 0, is = i < n.byRelay.size() ? n.byRelay[i] : 0;
      line += base::Format(" %s=%d", parts.watchRelays[i], d(is, was));
    }
  }
  if (parts.optOuts) {
    // The author count is a level, so it is printed as it stands and not as a difference.
    line += base::Format("; opted-out authors=%d notes=%d", n.optedOutAuthors, d(n.optedOutNotes, b.optedOutNotes));
  }
  if (parts.answers) {
    line += base::Format("; requests=%d answers=%d rate-limited=%d not-found=%d too-short=%d not-note=%d",
                         d(n.requests, b.requests), d(n.answers, b.answers), d(n.answerRate, b.answerRate),
                         d(n.notFound, b.notFound), d(n.tooShort, b.tooShort), d(n.notNote, b.notNote));
  }
  return line;
}

StatusReporter::StatusReporter(ServiceView view, std::chrono::nanoseconds interval)
    : view_(std::move(view)), interval_(interval) {
  // The URLs are taken in the counters' index order so that watchRelays[i] names the relay counted
  // in byRelay[i].
  if (view_.severalWatchRelays && view_.counters) {
    for (size_t i = 0; i < view_.counters->notesByRelay.Size(); ++i) {
      parts_.watchRelays.push_back(view_.counters->notesByRelay.URL(i));
    }
  }
  parts_.optOuts = view_.optOuts;
  parts_.answers = view_.answers;
}

base::Result<void> StatusReporter::Start(const base::RunSignal& signal) {
  // An interval of zero or less, or a view without counters, leaves the reporter idle without
  // failing.
  if (interval_ <= std::chrono::nanoseconds::zero() || !view_.counters) return base::Ok();
  try {
    // The first line counts from the reporter's start.
    thread_ = std::jthread([this, before = SampleStatus(*view_.counters)](std::stop_token stop) { run(stop, before); });
  } catch (const std::system_error& e) {
    // std::jthread throws std::system_error when the thread cannot be created.
    return base::Fail(base::Errorf("start status line thread: %s", e.what()));
  }
  // The callback is registered only once the thread exists; if the signal has already fired,
  // std::stop_callback runs it at once, so the thread stops straight away.
  onSignal_ = std::make_unique<std::stop_callback<std::function<void()>>>(
      signal.Token(), std::function<void()>([this] { thread_.request_stop(); }));
  return base::Ok();
}

StatusReporter::~StatusReporter() {
  // Destroying the callback first waits for a callback that is running on another thread to
  // finish, so nothing touches thread_ while it is being joined.
  onSignal_.reset();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void StatusReporter::run(std::stop_token stop, StatusSample before) {
  // Each deadline is the previous one plus the interval, not the time of waking plus the interval,
  // so time spent logging does not push later lines back.
  auto next = std::chrono::steady_clock::now() + interval_;
  for (;;) {
    {
      std::unique_lock lock(mu_);
      // Wakes early only when asked to stop.
      if (wake_.wait_until(lock, stop, next, [] { return false; }), stop.stop_requested()) return;
    }
    next += interval_;
    StatusSample now = SampleStatus(*view_.counters);
    // A view without a pool or queue function reports zeros for those parts.
    const PoolState pool = view_.pool ? view_.pool() : PoolState{};
    const int64_t connections = view_.counters->watchConnected.Value() + view_.counters->publishConnections.Value();
    base::LogLine(statusLine(before, now, interval_, pool, connections, view_.queueDepth ? view_.queueDepth() : 0,
                             view_.queueCapacity, parts_));
    // The new sample becomes the baseline, so each line covers only the interval since the
    // previous line.
    before = now;
  }
}

}  // namespace quorvel::service
