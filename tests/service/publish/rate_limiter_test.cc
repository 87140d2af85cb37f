#include "service/publish/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when the test moves it.
struct ManualClock {
  std::chrono::steady_clock::time_point t{std::chrono::hours(1000)};
  RateLimiter::Clock Fn() {
    return [this] { return t; };
  }
};

// How many tokens Allow hands out right now.
int drain(RateLimiter& l) {
  int n = 0;
  while (l.Allow()) ++n;
  return n;
}

TEST(RateLimiterTest, StartsWithOneTokenAndAddsOnePerInterval) {
  ManualClock clock;
  auto l = NewRateLimiter(6, clock.Fn());
  EXPECT_EQ(l->Interval(), 10s);
  EXPECT_TRUE(l->Allow());
  EXPECT_FALSE(l->Allow());
  clock.t += 9999ms;
  EXPECT_FALSE(l->Allow()) << "a token before the first interval ended";
  clock.t += 1ms;
  EXPECT_TRUE(l->Allow());
  EXPECT_FALSE(l->Allow());
  // Two and a half intervals give two tokens; the half counts towards the next.
  clock.t += 25s;
  EXPECT_EQ(drain(*l), 2);
  clock.t += 5s;
  EXPECT_EQ(drain(*l), 1);
}

TEST(RateLimiterTest, BucketHoldsAtMostTheRate) {
  ManualClock clock;
  auto l = NewRateLimiter(6, clock.Fn());
  clock.t += 1h;  // a quiet hour fills the bucket, no more
  EXPECT_EQ(drain(*l), 6);
  clock.t += 10s;
  EXPECT_EQ(drain(*l), 1);
}

TEST(RateLimiterTest, RatesAndIntervals) {
  struct Case {
    int64_t perMinute;
    std::chrono::nanoseconds interval;
    int burstAfterAMinute;  // tokens held after a quiet minute, the first spent
  };
  const Case cases[] = {
      {0, 60s, 1},           // 0 or less behaves as one per minute
      {-5, 60s, 1},
      {1, 60s, 1},
      {7, 8571428571ns, 7},  // whole nanoseconds, rounded down
      {60, 1s, 60},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    auto l = NewRateLimiter(c.perMinute, clock.Fn());
    EXPECT_EQ(l->Interval(), c.interval) << c.perMinute;
    EXPECT_TRUE(l->Allow()) << c.perMinute;
    EXPECT_FALSE(l->Allow()) << c.perMinute;
    clock.t += 1min;
    EXPECT_EQ(drain(*l), c.burstAfterAMinute) << c.perMinute;
  }
}

TEST(RateLimiterTest, HugeRatesNeedNoMemoryAndClampTheInterval) {
  ManualClock clock;
  // A billion tokens per minute is a counter, not a billion entries: a full
  // bucket after a minute holds exactly the rate.
  auto big = NewRateLimiter(1'000'000'000, clock.Fn());
  EXPECT_EQ(big->Interval(), 60ns);
  EXPECT_TRUE(big->Allow());
  EXPECT_FALSE(big->Allow());
  clock.t += 600ns;
  EXPECT_EQ(drain(*big), 10);
  // Above 60e9 per minute the interval stays at one nanosecond.
  auto huge = NewRateLimiter(INT64_MAX, clock.Fn());
  EXPECT_EQ(huge->Interval(), 1ns);
  EXPECT_TRUE(huge->Allow());
  clock.t += 1000ns;
  EXPECT_EQ(drain(*huge), 1000);
}

TEST(RateLimiterTest, StopAddsNothingMore) {
  ManualClock clock;
  auto l = NewRateLimiter(6, clock.Fn());
  EXPECT_TRUE(l->Allow());
  clock.t += 10s;
  l->Stop();  // the interval that ended before the stop still counts
  clock.t += 1h;
  EXPECT_EQ(drain(*l), 1);
  clock.t += 1h;
  EXPECT_FALSE(l->Allow());
}

TEST(RateLimiterTest, ConcurrentCallersShareTheTokens) {
  ManualClock clock;
  auto l = NewRateLimiter(1000, clock.Fn());
  clock.t += 1min;  // a full bucket: 1000 tokens
  std::atomic<int> granted = 0;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i)
        if (l->Allow()) ++granted;
    });
  }
  threads.clear();
  EXPECT_EQ(granted.load(), 1000);
}

TEST(RateLimiterTest, RealClockGivesOneTokenAtOnce) {
  auto l = NewRateLimiter(6);
  EXPECT_TRUE(l->Allow());
  EXPECT_FALSE(l->Allow());
}

}  // namespace
}  // namespace quorvel::service
