#include "net/lookup_pool.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "net/run_coro.h"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A name server under the test's control: names starting with "stalled" hang
// until Release, every other name answers 192.0.2.1 at once (or fails when
// it starts with "missing"). Counts the queries and the most at once.
class FakeNameServer {
 public:
  LookupPool::Query Query() {
    return [this](const std::string& host, const std::string&) {
      {
        std::unique_lock lock(mu_);
        ++queries_;
        names_.insert(host);
        peak_ = std::max(peak_, ++running_);
        if (host.starts_with("stalled")) cv_.wait(lock, [&] { return released_; });
        --running_;
      }
      LookupAnswer a;
      if (host.starts_with("missing")) {
        a.rc = EAI_NONAME;
        return a;
      }
      a.endpoints.push_back({asio::ip::make_address("192.0.2.1"), 443});
      return a;
    };
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  int Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }
  int Peak() {
    std::lock_guard lock(mu_);
    return peak_;
  }
  bool Asked(const std::string& name) {
    std::lock_guard lock(mu_);
    return names_.contains(name);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int queries_ = 0, running_ = 0, peak_ = 0;
  std::set<std::string> names_;
};

auto soon(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// A thousand pool lookups behind a silent name server take a handful of
// threads and fill the pool lane's queue, never the operator's: the watch
// relay's name is still looked up at once.
TEST(LookupPoolTest, PoolLookupsCannotStarveTheOperatorLane) {
  FakeNameServer dns;
  LookupPool pool({.threads = 3, .operatorThreads = 1, .operatorQueue = 4, .poolQueue = 50}, dns.Query());
  base::RunSignal signal;
  int full = 0, waitedOut = 0;
  bool watchAnswered = false;
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    int ended = 0;
    for (int i = 0; i < 1000; ++i) {
      asio::co_spawn(
          ex,
          [&, i]() -> asio::awaitable<void> {
            auto r = co_await pool.Lookup(signal, "stalled" + std::to_string(i) + ".example", "443", soon(300ms),
                                          LookupLane::Pool);
            if (!r && r.error().Text() == "lookup queue full") ++full;
            if (!r && r.error().Text() == base::kDeadlineText) ++waitedOut;
            ++ended;
          },
          asio::detached);
    }
    auto watch = co_await pool.Lookup(signal, "relay.example", "443", soon(2s), LookupLane::Operator);
    watchAnswered = watch.has_value();
    asio::steady_timer t(ex);
    while (ended < 1000) {
      t.expires_after(10ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  });
  EXPECT_TRUE(done);
  EXPECT_TRUE(watchAnswered);
  // Two threads took a lookup each, fifty more waited in line, the rest
  // failed at once; every one of them ended by its deadline.
  EXPECT_GE(full, 948);
  EXPECT_EQ(full + waitedOut, 1000);
  EXPECT_LE(dns.Peak(), 3) << "more queries at once than threads";
  dns.Release();
}

// The interrupt ends a stalled lookup at once; a query nobody waits for any
// more is skipped when its turn comes.
TEST(LookupPoolTest, SignalEndsAStalledLookupAtOnce) {
  FakeNameServer dns;
  LookupPool pool({.threads = 2, .operatorThreads = 1}, dns.Query());
  base::RunSignal signal;
  std::string error, queuedError;
  auto start = std::chrono::steady_clock::now();
  std::thread fire([&] {
    std::this_thread::sleep_for(200ms);
    signal.Fire();
  });
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // The only thread that serves the pool lane is held by one of the two;
    // the other waits in line.
    asio::co_spawn(
        ex,
        [&]() -> asio::awaitable<void> {
          auto r = co_await pool.Lookup(signal, "stalled-queued.example", "443", soon(1h), LookupLane::Pool);
          queuedError = r ? "" : r.error().Text();
        },
        asio::detached);
    auto r = co_await pool.Lookup(signal, "stalled-first.example", "443", soon(1h), LookupLane::Pool);
    error = r ? "" : r.error().Text();
  });
  fire.join();
  EXPECT_TRUE(done);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(error, base::kCanceledText);
  EXPECT_EQ(queuedError, base::kCanceledText);
  dns.Release();
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(dns.Queries(), 1) << "a lookup nobody waited for was still made";
}

// Answers and failures are kept a short while; lookups of one name at the
// same time share one query.
TEST(LookupPoolTest, CachesAndSharesQueries) {
  FakeNameServer dns;
  LookupPool pool({.threads = 2, .operatorThreads = 1, .answerLifetime = 300ms, .failureLifetime = 100ms},
                  dns.Query());
  base::RunSignal signal;
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    int answered = 0;
    for (int i = 0; i < 5; ++i) {
      asio::co_spawn(
          ex,
          [&]() -> asio::awaitable<void> {
            auto r = co_await pool.Lookup(signal, "shared.example", "443", soon(5s), LookupLane::Pool);
            if (r && r->size() == 1 && r->begin()->endpoint().address().to_string() == "192.0.2.1") ++answered;
          },
          asio::detached);
    }
    asio::steady_timer t(ex);
    while (answered < 5) {
      t.expires_after(5ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    EXPECT_EQ(dns.Queries(), 1);
    auto again = co_await pool.Lookup(signal, "shared.example", "443", soon(5s), LookupLane::Operator);
    EXPECT_TRUE(again.has_value());
    EXPECT_EQ(dns.Queries(), 1) << "a fresh answer was asked again";

    auto missing = co_await pool.Lookup(signal, "missing.example", "443", soon(5s), LookupLane::Pool);
    EXPECT_FALSE(missing.has_value());
    co_await pool.Lookup(signal, "missing.example", "443", soon(5s), LookupLane::Pool);
    EXPECT_EQ(dns.Queries(), 2) << "a fresh failure was asked again";

    t.expires_after(350ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    co_await pool.Lookup(signal, "shared.example", "443", soon(5s), LookupLane::Pool);
    co_await pool.Lookup(signal, "missing.example", "443", soon(5s), LookupLane::Pool);
    EXPECT_EQ(dns.Queries(), 4) << "expired entries were kept";
  });
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel::net
