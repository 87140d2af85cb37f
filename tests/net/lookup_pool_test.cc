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
// it starts with "missing", or fails after 60 ms when it starts with
// "slowfail"). Counts the queries and the most at once.
class FakeNameServer {
 public:
  LookupPool::Query Query() {
    return [this](const std::string& host, const std::string&) {
      {
        std::unique_lock lock(mu_);
        ++queries_;
        names_.insert(host);
        order_.push_back(host);
        peak_ = std::max(peak_, ++running_);
        if (host.starts_with("stalled")) cv_.wait(lock, [&] { return released_; });
        --running_;
      }
      LookupAnswer a;
      if (host.starts_with("slowfail")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        a.rc = EAI_NONAME;
        return a;
      }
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
  std::vector<std::string> Order() {
    std::lock_guard lock(mu_);
    return order_;
  }
  int Running() {
    std::lock_guard lock(mu_);
    return running_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int queries_ = 0, running_ = 0, peak_ = 0;
  std::set<std::string> names_;
  std::vector<std::string> order_;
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

// Answers are per host name: one query serves every port, each caller gets
// its own port. A hit keeps an answer alive, up to its maximum age.
TEST(LookupPoolTest, OneQueryPerNameKeptAliveByHits) {
  FakeNameServer dns;
  LookupPool pool({.threads = 2, .operatorThreads = 1, .answerLifetime = 300ms, .answerMaxAge = 900ms}, dns.Query());
  base::RunSignal signal;
  // Hints are named: GCC 12 frees a temporary made inside a co_await
  // expression wrongly.
  const LookupHint shareA{"a", false};
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (const char* port : {"443", "8443", "7777"}) {
      auto r = co_await pool.Lookup(signal, "relay.example", port, soon(5s), LookupLane::Pool, shareA);
      EXPECT_TRUE(r && r->size() == 1 && std::to_string(r->begin()->endpoint().port()) == port) << port;
    }
    EXPECT_EQ(dns.Queries(), 1) << "one query per port";
    // Hits every 100 ms keep it past its 300 ms lifetime, not past its age.
    asio::steady_timer t(ex);
    for (int i = 0; i < 5; ++i) {
      t.expires_after(100ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await pool.Lookup(signal, "relay.example", "443", soon(5s), LookupLane::Pool, shareA);
    }
    EXPECT_EQ(dns.Queries(), 1) << "a used answer expired";
    for (int i = 0; i < 5; ++i) {
      t.expires_after(100ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
      co_await pool.Lookup(signal, "relay.example", "443", soon(5s), LookupLane::Pool, shareA);
    }
    EXPECT_EQ(dns.Queries(), 2) << "an answer outlived its maximum age";
  });
  EXPECT_TRUE(done);
}

// A failure is kept for a while; a failure that took long (the name server
// stalled) much longer, so a name that never resolves costs one query.
TEST(LookupPoolTest, StalledFailuresAreKeptLonger) {
  FakeNameServer dns;
  LookupPool pool({.threads = 2, .operatorThreads = 1, .failureLifetime = 100ms, .slowQuery = 50ms,
                   .stalledLifetime = 10s},
                  dns.Query());
  base::RunSignal signal;
  const LookupHint shareA{"a", false};
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (const char* name : {"missing.example", "slowfail.example"}) {
      auto r = co_await pool.Lookup(signal, name, "443", soon(5s), LookupLane::Pool, shareA);
      EXPECT_FALSE(r.has_value()) << name;
    }
    asio::steady_timer t(ex);
    t.expires_after(200ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    for (const char* name : {"missing.example", "slowfail.example"}) {
      co_await pool.Lookup(signal, name, "443", soon(5s), LookupLane::Pool, shareA);
    }
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(dns.Order(),
            (std::vector<std::string>{"missing.example", "slowfail.example", "missing.example"}));
}

// One share's names that never resolve hold at most its share of the pool
// lane's threads: another author's relay is still looked up at once.
TEST(LookupPoolTest, OneShareCannotHoldEveryThread) {
  FakeNameServer dns;
  LookupPool pool({.threads = 4, .operatorThreads = 1, .perShareThreads = 2}, dns.Query());
  base::RunSignal signal;
  const LookupHint oneList{"one list", false}, other{"other", false};
  bool honestAnswered = false;
  int stalledRunning = 0;
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    for (int i = 0; i < 10; ++i) {
      asio::co_spawn(
          ex,
          [&, i]() -> asio::awaitable<void> {
            co_await pool.Lookup(signal, "stalled" + std::to_string(i) + ".example", "443", soon(400ms),
                                 LookupLane::Pool, oneList);
          },
          asio::detached);
    }
    asio::steady_timer t(ex);
    t.expires_after(100ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    stalledRunning = dns.Running();
    auto r = co_await pool.Lookup(signal, "honest.example", "443", soon(300ms), LookupLane::Pool, other);
    honestAnswered = r.has_value();
    t.expires_after(500ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(stalledRunning, 2) << "one share's queries ran on more threads than its share";
  EXPECT_TRUE(honestAnswered);
  dns.Release();
}

// Shares whose names stalled before hold few threads among them all: many
// lists of names that never resolve leave threads for everyone else.
TEST(LookupPoolTest, StalledSharesShareFewThreads) {
  FakeNameServer dns;
  LookupPool pool({.threads = 4, .operatorThreads = 1, .slowQuery = 50ms, .perShareThreads = 2,
                   .stalledShareThreads = 1},
                  dns.Query());
  base::RunSignal signal;
  const LookupHint s1{"s1", false}, s2{"s2", false}, s3{"s3", false}, fresh{"fresh", false};
  bool honestAnswered = false;
  int stalledRunning = 0;
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // Each share's first name fails slowly: the three are marked as stalled.
    co_await pool.Lookup(signal, "slowfail1.example", "443", soon(5s), LookupLane::Pool, s1);
    co_await pool.Lookup(signal, "slowfail2.example", "443", soon(5s), LookupLane::Pool, s2);
    co_await pool.Lookup(signal, "slowfail3.example", "443", soon(5s), LookupLane::Pool, s3);
    for (const LookupHint* share : {&s1, &s2, &s3}) {
      asio::co_spawn(
          ex,
          [&, share]() -> asio::awaitable<void> {
            co_await pool.Lookup(signal, "stalled-" + share->share + ".example", "443", soon(400ms),
                                 LookupLane::Pool, *share);
          },
          asio::detached);
    }
    asio::steady_timer t(ex);
    t.expires_after(100ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    stalledRunning = dns.Running();
    auto r = co_await pool.Lookup(signal, "honest.example", "443", soon(300ms), LookupLane::Pool, fresh);
    honestAnswered = r.has_value();
    t.expires_after(400ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(stalledRunning, 1) << "stalled shares ran on more threads than their part";
  EXPECT_TRUE(honestAnswered);
  dns.Release();
}

// Lookups marked first (seeds, relays that answered before) are taken
// before the others waiting; among those, in the order they came.
TEST(LookupPoolTest, KnownRelaysResolveFirst) {
  FakeNameServer dns;
  LookupPool pool({.threads = 2, .operatorThreads = 1, .perShareThreads = 1}, dns.Query());
  base::RunSignal signal;
  bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    int ended = 0;
    auto lookup = [&](std::string name, LookupHint hint) {
      asio::co_spawn(
          ex,
          [&, name, hint]() -> asio::awaitable<void> {
            co_await pool.Lookup(signal, name, "443", soon(5s), LookupLane::Pool, hint);
            ++ended;
          },
          asio::detached);
    };
    lookup("stalled.example", {"a"});  // holds the pool lane's one thread
    asio::steady_timer t(ex);
    t.expires_after(50ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    lookup("new1.example", {"b"});
    lookup("new2.example", {"c"});
    lookup("known.example", {"d", true});
    lookup("seed.example", {"", false});
    t.expires_after(50ms);
    co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    dns.Release();
    while (ended < 5) {
      t.expires_after(10ms);
      co_await t.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(dns.Order(), (std::vector<std::string>{"stalled.example", "known.example", "seed.example",
                                                   "new1.example", "new2.example"}));
}

}  // namespace
}  // namespace quorvel::net
