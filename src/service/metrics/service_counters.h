// What the service counts about its own work, for the operator: the notes
// the watch loop took and skipped, the judge's results and time, the
// verdicts and labels published, the publication connections, the pool's
// refusals and the start-up upload. The status line (status_line.h) and the
// metrics endpoint (metrics_endpoint.h) read them; the parts only add.
//
// Every count is a relaxed atomic add, so the workers, the watch loop and the
// publication thread pay next to nothing and never wait for a reader; a
// reader sees each counter on its own, not a snapshot of all at one instant.
//
// Thread safety: every member is safe from any thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::service {

// A monotonic count.
class Count {
 public:
  void Add(uint64_t n = 1) { v_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> v_{0};
};

// A level that goes up and down.
class Level {
 public:
  void Add(int64_t n) { v_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t n) { v_.store(n, std::memory_order_relaxed); }
  int64_t Value() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> v_{0};
};

// The judge's time per note, in fixed buckets (seconds, upper bounds).
class LatencyHistogram {
 public:
  static constexpr std::array<double, 14> kBounds = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,    0.25,  0.5,    1,     2.5,  5,     10};
  void Observe(std::chrono::nanoseconds d);
  // Observations at or below kBounds[i] (not cumulative); the last slot is
  // the ones above every bound.
  uint64_t Bucket(size_t i) const { return buckets_[i].Value(); }
  uint64_t Samples() const { return samples_.Value(); }
  double SumSeconds() const { return static_cast<double>(sumNanos_.Value()) / 1e9; }

 private:
  std::array<Count, kBounds.size() + 1> buckets_;
  Count samples_;
  Count sumNanos_;
};

// One count per watch relay, in -watch order. The relays are named once,
// before any thread counts or reads; counting past them counts nothing.
class RelayCounts {
 public:
  void Name(std::vector<std::string> urls) {
    counts_ = std::make_unique<Count[]>(urls.size());
    urls_ = std::move(urls);
  }
  void Add(size_t relay) {
    if (relay < urls_.size()) counts_[relay].Add();
  }
  size_t Size() const { return urls_.size(); }
  const std::string& URL(size_t relay) const { return urls_[relay]; }
  uint64_t Value(size_t relay) const { return counts_[relay].Value(); }

 private:
  std::vector<std::string> urls_;
  std::unique_ptr<Count[]> counts_;
};

struct ServiceCounters {
  // Kind-1 notes from the watch relay, and why some were not judged.
  Count notesReceived;
  Count skippedTooShort, skippedDuplicate, skippedOwnLink;
  Count droppedQueueFull;  // the workers' queue was full
  Count notesJudged;
  LatencyHistogram judgeSeconds;
  // Verdicts by label: every judged note is "ai" or "human"; "manipulation"
  // counts the ones the manipulation chain labelled.
  Count verdictsAI, verdictsHuman, verdictsManipulation;
  // Verdicts whose rule triggered: published (a publication started),
  // rate-limited (no token), failed (not signed, or no relay accepted it).
  Count verdictsPublished, verdictsRateLimited, verdictsFailed;
  // The operator's labels (kind 1985) started, and those no relay accepted.
  Count labelsPublished, labelsFailed;
  // Each relay of each publication ends in exactly one of these.
  Count relayAccepted, relayRejected, relayFailed;
  // Write relays of relay lists left out of the pool: by the URL and address
  // rule, by the per-list, per-author and per-host shares, a full pool.
  Count refusedAddress, refusedListShare, refusedAuthorShare, refusedHostShare, refusedPoolFull;
  // Connections open now: the watch relays and publications.
  Level watchConnected, publishConnections;
  // Kind-1 notes delivered, per watch relay (repeats included).
  RelayCounts notesByRelay;
  // Notes of authors whose mute list names the operator: not judged.
  Count skippedOptedOut;
  // Authors whose current mute list names the operator (a level).
  Level optedOutAuthors;
  // Requests for a verdict (notes that mention the operator and reply to or
  // quote a note), answers published, and requests dropped by reason.
  Count requests, answers;
  Count answersRateLimited, answersNotFound, answersTooShort, answersNotNote, answersFailed;
};

}  // namespace quorvel::service
