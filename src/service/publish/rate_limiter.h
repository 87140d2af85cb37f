// The verdict rate limiter: a token bucket that holds at most `perMinute`
// tokens, starts with one, and gains one every 60 s / perMinute.
//
// The bucket is a counter, not a queue of tokens, so a rate of a billion per
// minute costs no more memory than a rate of six. Refills are computed from
// the number of whole intervals elapsed since creation on each Allow, which is
// what a periodic ticker that drops a token on a full bucket would have added:
// the intervals do not drift, and no task needs to run between calls.
//
// Thread safety: Allow and Stop are safe from any number of threads; Allow
// never waits for a token (a short lock guards the counter).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace quorvel::service {

class RateLimiter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // Use NewRateLimiter.
  RateLimiter(int64_t perMinute, Clock now);

  // Takes a token when there is one; false at once otherwise.
  bool Allow();
  // No token is added after this; tokens already in the bucket stay.
  void Stop();

  // The refill interval: 60 s divided by the rate, in whole nanoseconds, at
  // least 1 ns.
  std::chrono::nanoseconds Interval() const { return interval_; }

 private:
  void refill(std::chrono::steady_clock::time_point now);

  const int64_t capacity_;
  const std::chrono::nanoseconds interval_;
  const Clock now_;
  std::mutex mu_;
  const std::chrono::steady_clock::time_point start_;
  int64_t tokens_ = 1;
  int64_t intervalsCounted_ = 0;  // whole intervals since start_ already added
  bool stopped_ = false;
};

// A running limiter; a rate of 0 or less becomes 1 per minute. `now` is the
// clock (steady_clock by default); tests pass their own.
std::shared_ptr<RateLimiter> NewRateLimiter(int64_t perMinute, RateLimiter::Clock now = {});

}  // namespace quorvel::service
