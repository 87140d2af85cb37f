#include "service/publish/rate_limiter.h"

#include <algorithm>

namespace quorvel::service {

namespace {

constexpr int64_t kMinuteNs = 60'000'000'000;

}  // namespace

RateLimiter::RateLimiter(int64_t perMinute, Clock now)
    : capacity_(std::max<int64_t>(perMinute, 1)),
      // Above 60e9 per minute the interval would be below a nanosecond: the
      // smallest step the clock has is used instead.
      interval_(std::max<int64_t>(kMinuteNs / capacity_, 1)),
      now_(std::move(now)),
      start_(now_()) {}

void RateLimiter::refill(std::chrono::steady_clock::time_point now) {
  if (stopped_ || now <= start_) return;
  int64_t elapsed = (now - start_) / interval_;
  int64_t added = elapsed - intervalsCounted_;
  if (added <= 0) return;
  intervalsCounted_ = elapsed;
  // Each interval adds one token unless the bucket is full; written so that
  // no sum can overflow.
  tokens_ = added >= capacity_ - tokens_ ? capacity_ : tokens_ + added;
}

bool RateLimiter::Allow() {
  auto now = now_();
  std::lock_guard lock(mu_);
  refill(now);
  if (tokens_ == 0) return false;
  --tokens_;
  return true;
}

void RateLimiter::Stop() {
  auto now = now_();
  std::lock_guard lock(mu_);
  refill(now);  // intervals that ended before the stop still count
  stopped_ = true;
}

std::shared_ptr<RateLimiter> NewRateLimiter(int64_t perMinute, RateLimiter::Clock now) {
  if (!now) now = [] { return std::chrono::steady_clock::now(); };
  return std::make_shared<RateLimiter>(perMinute, std::move(now));
}

}  // namespace quorvel::service
