#include "service/watch/watch_loop.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "base/json_write.h"
#include "base/log.h"
#include "detect/verdict_text.h"
#include "nostr/client_test_relay.h"
#include "service/log_capture.h"
#include "service/settings.h"
#include "service/watch/workers.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TestRelay;
namespace asio = boost::asio;

template <typename P>
bool WaitFor(P pred, std::chrono::milliseconds limit = 10s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Stands in for the loop's sleep between connections: records each delay it
// is asked for and, at the `last`-th, fires the signal so the loop ends there.
struct RecordedWaits {
  explicit RecordedWaits(size_t last) : last(last) {}
  decltype(WatchOptions::wait) Hook() {
    return [this](const base::RunSignal& signal, std::chrono::nanoseconds d) -> asio::awaitable<bool> {
      std::lock_guard lock(mu);
      delays.push_back(d);
      if (delays.size() >= last) const_cast<base::RunSignal&>(signal).Fire();
      co_return !signal.Fired();
    };
  }
  const size_t last;
  std::mutex mu;
  std::vector<std::chrono::nanoseconds> delays;
};

// The watch loop on a thread of its own, stopped by the signal.
struct RunningLoop {
  RunningLoop(std::string url, WorkQueue& work, RelayPool& pool, int64_t minContent, WatchOptions opt)
      : done(std::async(std::launch::async, [this, url, &work, &pool, minContent, opt] {
          watchLoop(signal, url, work, pool, minContent, true, opt);
        })) {}
  ~RunningLoop() { Stop(); }
  // Fires the signal and waits for the loop; a loop that does not return in
  // 10 seconds ends the test program rather than hanging it.
  void Stop() {
    signal.Fire();
    if (done.valid() && done.wait_for(10s) != std::future_status::ready) {
      std::cerr << "watchLoop did not return after the signal fired\n";
      std::_Exit(1);
    }
    if (done.valid()) done.get();
  }
  base::RunSignal signal;
  std::future<void> done;
};

std::string signNotes(TestRelay& relay, const std::string& fields) {
  return TestRelay::Field(relay.Command(R"({"op":"sign",)" + fields + "}"), "events");
}

// Sends events (a JSON array text) as raw frames to every client.
void send(TestRelay& relay, const std::string& events) {
  relay.Command(R"({"op":"rawEvents","events":)" + events + "}");
}

std::string idOf(const std::string& eventsArray) {
  simdjson::dom::parser p;
  std::string_view id;
  if (p.parse(eventsArray).at(0)["id"].get(id) != simdjson::SUCCESS) return "";
  return std::string(id);
}

class WatchLoopTest : public testing::RelaySuite {
 protected:
  bool waitSubscribed(size_t n = 1) {
    return WaitFor([&] { return TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs").size() >= n; });
  }
  LogCapture log_;
};

TEST_F(WatchLoopTest, QueuesFreshLongNotesOnceAndGrowsThePool) {
  WorkQueue work(3);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  WatchOptions opt;
  opt.unixNow = [] { return int64_t{1700000000}; };
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(waitSubscribed());
  EXPECT_EQ(TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs"),
            std::vector<std::string>{R"(["REQ","quorvel",{"kinds":[1],"since":1700000000},{"kinds":[10002]}])"});

  std::string link;
  base::AppendWireJsonString(link, "a long note that quotes " + std::string(detect::kProjectLink) + " in passing");
  std::string exact = signNotes(*relay_, R"("content":"exactly twenty bytes","tags":[["t","a"],["t","b"]])");
  std::string shorter = signNotes(*relay_, R"("content":"nineteen bytes long")");
  std::string quoting = signNotes(*relay_, R"("content":)" + link);
  std::string list = signNotes(*relay_,
                               R"("kind":10002,"content":"a relay list with a long content that is no note",)"
                               R"("tags":[["r","wss://relay.one.example"],["r","wss://relay.two.example","read"],)"
                               R"(["r","ws://127.0.0.1:7777"]])");
  std::string article = signNotes(*relay_, R"("kind":30023,"content":"a long-form article, long enough to judge")");
  std::string twice = signNotes(*relay_, R"("content":"a note the relay sends twice, long enough")");
  std::string last = signNotes(*relay_, R"("content":"the last note that fits the queue")");
  std::string extra = signNotes(*relay_, R"("content":"one note too many for the queue")");
  for (const auto& evs : {exact, shorter, quoting, list, article, twice, twice, last}) send(*relay_, evs);

  ASSERT_TRUE(WaitFor([&] { return work.Size() == 3; }));
  send(*relay_, extra);
  ASSERT_TRUE(WaitFor([&] { return log_.Count("backpressure: dropping " + idOf(extra).substr(0, 12)) == 1; }))
      << log_.Text();
  std::vector<std::string> queued;
  while (auto ev = work.TryPop()) {
    queued.push_back((*ev)->ID);
    // The queue keeps what workers and publication read, not the tag list.
    EXPECT_FALSE((*ev)->Tags.has_value()) << (*ev)->ID;
    EXPECT_EQ((*ev)->Sig, "");
    EXPECT_EQ((*ev)->Kind, 1);
    EXPECT_EQ((*ev)->Pubkey.size(), 64u);
  }
  EXPECT_EQ(queued, (std::vector<std::string>{idOf(exact), idOf(twice), idOf(last)}));
  EXPECT_EQ(pool->URLs(), std::vector<std::string>{"wss://relay.one.example"});

  loop.Stop();
  std::string text = log_.Text();
  EXPECT_EQ(log_.Count("connected to " + relay_->URL() + "\n"), 1u) << text;
  EXPECT_EQ(log_.Count("relay pool: 1 relays discovered\n"), 1u) << text;
  EXPECT_EQ(log_.Count("reconnecting to " + relay_->URL() + " in 1s\n"), 1u) << text;
  EXPECT_EQ(log_.Count("backpressure: dropping"), 1u) << text;
}

TEST_F(WatchLoopTest, PoolLineAtMostEveryTenSeconds) {
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  auto start = std::chrono::steady_clock::now();
  auto clock = std::make_shared<std::atomic<int64_t>>(0);  // milliseconds past `start`
  WatchOptions opt;
  opt.now = [clock, start] { return start + std::chrono::milliseconds(clock->load()); };
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(waitSubscribed());
  // At each time one more relay list; the pool line appears only when more
  // than ten seconds passed since the last one.
  const std::pair<int64_t, bool> steps[] = {{0, true},      {5000, false},  {10000, false},
                                            {10001, true},  {15000, false}, {20002, true}};
  size_t lines = 0;
  int i = 0;
  for (auto [at, logs] : steps) {
    clock->store(at);
    std::string url = "wss://r" + std::to_string(i++) + ".example.com";
    send(*relay_, signNotes(*relay_, R"("kind":10002,"tags":[["r",")" + url + R"("]])"));
    ASSERT_TRUE(WaitFor([&] { return pool->Size() == i; })) << "list " << i;
    if (logs) ++lines;
    ASSERT_TRUE(WaitFor([&] { return log_.Count("relay pool: ") == lines; }, 2s))
        << "after the list at " << at << " ms\n" << log_.Text();
  }
  loop.Stop();
  EXPECT_EQ(log_.Count("relay pool: 1 relays discovered\n"), 1u);
  EXPECT_EQ(log_.Count("relay pool: 4 relays discovered\n"), 1u);
  EXPECT_EQ(log_.Count("relay pool: 6 relays discovered\n"), 1u);
}

int freePort() {
  asio::io_context io;
  asio::ip::tcp::acceptor a(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

// Connections fail eight times, succeed, drop, and fail once more: the delays
// double to a minute, and a connection that was held resets them.
TEST(WatchLoopBackoffTest, DoublesToAMinuteAndResetsAfterAConnection) {
  LogCapture log;
  int port = freePort();
  std::string url = "ws://127.0.0.1:" + std::to_string(port);
  std::mutex mu;
  std::unique_ptr<TestRelay> relay;
  std::vector<std::chrono::nanoseconds> waits;
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  WatchOptions opt;
  std::atomic<bool> relayFailed = false;
  opt.wait = [&](const base::RunSignal& signal, std::chrono::nanoseconds d) -> asio::awaitable<bool> {
    std::lock_guard lock(mu);
    waits.push_back(d);
    if (waits.size() == 8) {
      TestRelay::Options ro;
      ro.port = port;
      relay = TestRelay::Start(ro);
      if (!relay) relayFailed = true;
    } else if (waits.size() == 9) {
      relay.reset();  // the relay goes away: the next connect fails
    } else if (waits.size() >= 10) {
      const_cast<base::RunSignal&>(signal).Fire();
    }
    co_return !signal.Fired() && !relayFailed;
  };
  RunningLoop loop(url, work, *pool, 20, opt);
  ASSERT_TRUE(WaitFor([&] { return log.Count("connected to " + url) == 1 || relayFailed; }, 30s)) << log.Text();
  ASSERT_FALSE(relayFailed);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return relay && !TestRelay::Strings(relay->Command(R"({"op":"stats"})"), "reqs").empty();
  }));
  {
    // The connection delivers an event, then drops: it was a useful one, so
    // the delays start over.
    std::lock_guard lock(mu);
    relay->Command(R"({"op":"notes","count":1,"kind":1,"content":"one note, long enough to be judged"})");
  }
  ASSERT_TRUE(WaitFor([&] { return work.Size() == 1; })) << log.Text();
  {
    std::lock_guard lock(mu);
    relay->Command(R"({"op":"drop"})");
  }
  ASSERT_TRUE(WaitFor([&] { return loop.done.wait_for(0s) == std::future_status::ready; }, 30s)) << log.Text();
  loop.Stop();

  using std::chrono::seconds;
  std::vector<std::chrono::nanoseconds> want = {seconds(1),  seconds(2),  seconds(4),  seconds(8), seconds(16),
                                                seconds(32), seconds(60), seconds(60), seconds(1), seconds(1)};
  EXPECT_EQ(waits, want);
  std::string text = log.Text();
  EXPECT_NE(text.find("connect " + url + ": dial " + url + ": Connection refused (retry in 1s)\n"), std::string::npos)
      << text;
  for (const char* d : {"2s", "4s", "8s", "16s", "32s"}) {
    EXPECT_EQ(log.Count(std::string("(retry in ") + d + ")\n"), 1u) << d << "\n" << text;
  }
  EXPECT_EQ(log.Count("(retry in 1m0s)\n"), 2u) << text;
  EXPECT_EQ(log.Count("(retry in 1s)\n"), 2u) << text;
  EXPECT_EQ(log.Count("disconnected from " + url + ": "), 1u) << text;
  EXPECT_EQ(log.Count("reconnecting to " + url + " in 1s\n"), 1u) << text;
}

// Relays that complete the handshake and then refuse the subscription, hang
// up or reset: such a connection delivered nothing and did not last, so the
// delays keep growing instead of starting over at 1 second.
TEST_F(WatchLoopTest, UselessConnectionsBackOff) {
  const char* modes[] = {"closed", "hangup", "reset"};
  for (const char* mode : modes) {
    ASSERT_NE(relay_->Command(R"({"op":"reset"})"), "");
    relay_->Command(std::string(R"({"op":"mode",")") + mode + R"(":true})");
    LogCapture log;
    WorkQueue work(kWorkCapacity);
    std::vector<std::string_view> seeds;
    auto pool = NewRelayPool(seeds, 0);
    RecordedWaits waits(4);
    WatchOptions opt;
    opt.wait = waits.Hook();
    RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
    ASSERT_TRUE(WaitFor([&] { return loop.done.wait_for(0s) == std::future_status::ready; }, 30s))
        << mode << "\n" << log.Text();
    loop.Stop();
    using std::chrono::seconds;
    std::vector<std::chrono::nanoseconds> want = {seconds(1), seconds(2), seconds(4), seconds(8)};
    EXPECT_EQ(waits.delays, want) << mode << "\n" << log.Text();
    EXPECT_EQ(log.Count("reconnecting to " + relay_->URL() + " in 4s\n"), 1u) << mode << "\n" << log.Text();
    EXPECT_EQ(log.Count("disconnected from " + relay_->URL() + ": "), 4u) << mode << "\n" << log.Text();
    if (std::string(mode) == "closed") {
      EXPECT_EQ(log.Count("disconnected from " + relay_->URL() +
                          ": subscription quorvel closed by relay: blocked: not today\n"),
                4u)
          << log.Text();
    }
  }
}

// A connection that lasted resets the delays even when it delivered nothing.
TEST_F(WatchLoopTest, LastingConnectionResetsTheBackoff) {
  relay_->Command(R"({"op":"mode","closed":true})");
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  // The loop reads the clock when a connection opens and when it ends: each
  // reading is 30 s after the one before, but the third connection's end is
  // 60 s after its start.
  auto calls = std::make_shared<std::atomic<int64_t>>(0);
  RecordedWaits waits(4);
  WatchOptions opt;
  auto start = std::chrono::steady_clock::now();
  opt.now = [calls, start] {
    int64_t n = ++*calls;
    return start + std::chrono::seconds(30 * n + (n >= 6 ? 30 : 0));
  };
  opt.wait = waits.Hook();
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(WaitFor([&] { return loop.done.wait_for(0s) == std::future_status::ready; }, 30s)) << log_.Text();
  loop.Stop();
  using std::chrono::seconds;
  std::vector<std::chrono::nanoseconds> want = {seconds(1), seconds(2), seconds(1), seconds(1)};
  EXPECT_EQ(waits.delays, want) << log_.Text();
}

// A relay that replays the same stored note on every connection and then
// drops it: only the first delivery is news, so after it the delays grow as
// for any useless connection instead of starting over every second.
TEST_F(WatchLoopTest, ReplayedNotesDoNotResetTheBackoff) {
  relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"one stored note, replayed for ever","createdAt":1700000100})");
  relay_->Command(R"({"op":"mode","replayDrop":true})");
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  RecordedWaits waits(4);
  WatchOptions opt;
  opt.unixNow = [] { return int64_t{1700000000}; };
  opt.wait = waits.Hook();
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(WaitFor([&] { return loop.done.wait_for(0s) == std::future_status::ready; }, 30s)) << log_.Text();
  loop.Stop();
  using std::chrono::seconds;
  std::vector<std::chrono::nanoseconds> want = {seconds(1), seconds(1), seconds(2), seconds(4)};
  EXPECT_EQ(waits.delays, want) << log_.Text();
  EXPECT_EQ(work.Size(), 1u) << "the note is judged once";
}

// A connection lost while the relay was still sending its stored events
// (newest first) has not delivered the older ones: the next subscription
// asks from the same point again, and the older note still arrives.
TEST_F(WatchLoopTest, SinceAdvancesOnlyAfterTheStoredEventsEnded) {
  auto older = TestRelay::Strings(relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"the older stored note, long enough","createdAt":1700000100})"),
      "ids");
  auto newer = TestRelay::Strings(relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"the newer stored note, long enough","createdAt":1700000400})"),
      "ids");
  ASSERT_EQ(older.size(), 1u);
  ASSERT_EQ(newer.size(), 1u);
  relay_->Command(R"({"op":"mode","partial":true})");
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  WatchOptions opt;
  opt.unixNow = [] { return int64_t{1700000000}; };
  std::promise<void> healed;
  auto healedFuture = healed.get_future().share();
  std::atomic<int> waits = 0;
  opt.wait = [&, healedFuture](const base::RunSignal& signal, std::chrono::nanoseconds) -> asio::awaitable<bool> {
    if (++waits == 1) healedFuture.wait_for(10s);
    co_return !signal.Fired();
  };
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(WaitFor([&] { return waits.load() == 1; })) << log_.Text();
  relay_->Command(R"({"op":"mode","partial":false})");
  healed.set_value();
  ASSERT_TRUE(waitSubscribed(2)) << log_.Text();
  ASSERT_TRUE(WaitFor([&] { return work.Size() == 2; })) << log_.Text();
  loop.Stop();
  auto reqs = TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs");
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(reqs[0], R"(["REQ","quorvel",{"kinds":[1],"since":1700000000},{"kinds":[10002]}])");
  EXPECT_EQ(reqs[1], reqs[0]) << "since moved although the stored events never ended";
  std::vector<std::string> queued;
  while (auto ev = work.TryPop()) queued.push_back((*ev)->ID);
  EXPECT_EQ(queued, (std::vector<std::string>{newer[0], older[0]}));
}

// A relay list over the shares is cut, and one line says what was left out.
TEST_F(WatchLoopTest, OversizedRelayListIsCutWithOneLine) {
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  RunningLoop loop(relay_->URL(), work, *pool, 20, WatchOptions{});
  ASSERT_TRUE(waitSubscribed());
  std::string tags = "[";
  for (int i = 0; i < 300; ++i) tags += std::string(i ? "," : "") + R"(["r","wss://chosen.example.net/p)" + std::to_string(i) + R"("])";
  for (int i = 0; i < 30; ++i) tags += R"(,["r","wss://h)" + std::to_string(i) + R"(.example.org"])";
  tags += "]";
  std::string list = signNotes(*relay_, R"("kind":10002,"tags":)" + tags);
  send(*relay_, list);
  ASSERT_TRUE(WaitFor([&] { return log_.Count("relay list ") == 1; })) << log_.Text();
  loop.Stop();
  EXPECT_EQ(pool->Size(), 20);
  EXPECT_EQ(log_.Count("relay list " + idOf(list).substr(0, 12) + " by "), 1u) << log_.Text();
  EXPECT_EQ(log_.Count(": added 20, left out 310 (over the list share of 20: 12, the author share of 20: 0, the "
                       "host share of 2: 298)\n"),
            1u)
      << log_.Text();
}

// Notes posted while the loop reconnects still arrive: the next subscription
// starts a little before the newest note seen, and relay lists, fetched whole
// the first time, are asked for only from the previous subscription on.
TEST_F(WatchLoopTest, ResubscriptionCoversTheReconnect) {
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  auto now = std::make_shared<std::atomic<int64_t>>(1700000000);
  WatchOptions opt;
  opt.unixNow = [now] { return now->load(); };
  std::atomic<int> waits = 0;
  std::promise<void> away;
  auto postedFuture = away.get_future().share();
  opt.wait = [&, postedFuture](const base::RunSignal& signal, std::chrono::nanoseconds) -> asio::awaitable<bool> {
    if (++waits == 1) postedFuture.wait_for(10s);  // the test posts while the loop is away
    co_return !signal.Fired();
  };
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(waitSubscribed());
  now->store(1700000500);
  auto seen = TestRelay::Strings(relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"seen on the first connection","createdAt":1700000100})"), "ids");
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return work.Size() == 1; }));
  relay_->Command(R"({"op":"drop"})");
  ASSERT_TRUE(WaitFor([&] { return waits.load() == 1; })) << log_.Text();
  // Posted while the loop is away: one 10 s older than the newest note seen,
  // one older than the slack reaches.
  std::string duringReconnect = relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"posted during the reconnect","createdAt":1700000090})");
  relay_->Command(
      R"({"op":"notes","count":1,"kind":1,"content":"older than the slack reaches","createdAt":1700000030})");
  away.set_value();
  ASSERT_TRUE(waitSubscribed(2)) << log_.Text();
  EXPECT_EQ(TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs")[1],
            R"(["REQ","quorvel",{"kinds":[1],"since":1700000040},{"kinds":[10002],"since":1699999940}])");
  auto posted = TestRelay::Strings(duringReconnect, "ids");
  ASSERT_EQ(posted.size(), 1u);
  ASSERT_TRUE(WaitFor([&] { return work.Size() == 2; })) << log_.Text();
  loop.Stop();
  std::vector<std::string> queued;
  while (auto ev = work.TryPop()) queued.push_back((*ev)->ID);
  EXPECT_EQ(queued, (std::vector<std::string>{seen[0], posted[0]})) << "the replayed note is judged once";
}

// A note dated in the future cannot push the next subscription past notes
// still to come: creation times count only up to the local clock.
TEST_F(WatchLoopTest, FutureDatedNoteDoesNotMoveSincePastNow) {
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  WatchOptions opt;
  opt.unixNow = [] { return int64_t{1700000000}; };
  opt.wait = [](const base::RunSignal& signal, std::chrono::nanoseconds) -> asio::awaitable<bool> {
    co_return !signal.Fired();
  };
  RunningLoop loop(relay_->URL(), work, *pool, 20, opt);
  ASSERT_TRUE(waitSubscribed());
  send(*relay_, signNotes(*relay_, R"("content":"a note from the year 2100, long","createdAt":4102444800)"));
  ASSERT_TRUE(WaitFor([&] { return work.Size() == 1; }));
  relay_->Command(R"({"op":"drop"})");
  ASSERT_TRUE(waitSubscribed(2)) << log_.Text();
  loop.Stop();
  EXPECT_EQ(TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs")[1],
            R"(["REQ","quorvel",{"kinds":[1],"since":1700000000},{"kinds":[10002],"since":1699999940}])");
}

// A relay that takes the TCP connection and then says nothing: the loop must
// still stop at once when the signal fires.
TEST(WatchLoopShutdownTest, PromptWhileAConnectIsStalled) {
  LogCapture log;
  asio::io_context io;
  asio::ip::tcp::acceptor mute(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  std::string url = "ws://127.0.0.1:" + std::to_string(mute.local_endpoint().port());
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  RunningLoop loop(url, work, *pool, 20, WatchOptions{});
  std::this_thread::sleep_for(100ms);
  auto start = std::chrono::steady_clock::now();
  loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(log.Count("connected to"), 0u) << log.Text();
}

// A peer's close reason lands in a log line with its control bytes escaped.
TEST_F(WatchLoopTest, PeerTextCannotForgeLogLines) {
  WorkQueue work(kWorkCapacity);
  std::vector<std::string_view> seeds;
  auto pool = NewRelayPool(seeds, 0);
  RunningLoop loop(relay_->URL(), work, *pool, 20, WatchOptions{});
  ASSERT_TRUE(waitSubscribed());
  relay_->Command(R"({"op":"close","code":4000,"reason":"bye\n2025/01/01 00:00:00 forged line"})");
  ASSERT_TRUE(WaitFor([&] { return log_.Count("disconnected from") == 1; })) << log_.Text();
  loop.Stop();
  std::string text = log_.Text();
  EXPECT_NE(text.find("websocket: close 4000 bye\\n2025/01/01 00:00:00 forged line\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n2025/01/01 00:00:00 forged"), std::string::npos) << text;
}

struct FakeVerdict {
  std::string Label, TrollLabel;
};

TEST(WorkerTest, LabelTable) {
  struct Case {
    const char* label;
    std::string main, troll, want;
  };
  const Case cases[] = {
      {"main only", "AI (87%)", "", "AI (87%)"},
      {"both", "human (60%)", "manipulation (12%)", "human (60%) | manipulation (12%)"},
      {"empty", "", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(workerLabel(c.main, c.troll), c.want) << c.label;
}

TEST(WorkerTest, DrainsTheQueueAfterCloseAndLogsEachNote) {
  LogCapture log;
  WorkQueue work(kWorkCapacity);
  for (int i = 0; i < 3; ++i) {
    auto ev = std::make_shared<nostr::Event>();
    ev->ID = std::string(12, static_cast<char>('a' + i)) + std::string(52, '0');
    ev->Content = "note " + std::to_string(i);
    work.TryPush(ev);
  }
  work.Close();
  base::RunSignal signal;
  signal.Fire();  // detection sees the fired token but the queue is still drained
  std::vector<std::string> seen;
  std::vector<std::string> handed;
  workerLoop(
      7, work, signal, true,
      [&](std::stop_token stop, const std::string& content) {
        EXPECT_TRUE(stop.stop_requested());
        seen.push_back(content);
        return FakeVerdict{"AI (90%)", content == "note 1" ? "manipulation (5%)" : ""};
      },
      [&](const std::shared_ptr<const nostr::Event>& ev, const FakeVerdict& v) { handed.push_back(ev->ID); });
  EXPECT_EQ(seen, (std::vector<std::string>{"note 0", "note 1", "note 2"}));
  EXPECT_EQ(handed.size(), 3u);
  std::string text = log.Text();
  EXPECT_NE(text.find("worker 7: event aaaaaaaaaaaa → AI (90%)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("worker 7: event bbbbbbbbbbbb → AI (90%) | manipulation (5%)\n"), std::string::npos) << text;
  EXPECT_EQ(log.Count("worker 7: "), 3u) << text;
}

TEST(WorkerTest, QuietWithoutVerboseAndNoThreadsForZero) {
  LogCapture log;
  WorkQueue work(kWorkCapacity);
  work.TryPush(std::make_shared<nostr::Event>());
  work.Close();
  base::RunSignal signal;
  int calls = 0;
  workerLoop(
      0, work, signal, false, [&](std::stop_token, const std::string&) { ++calls; return FakeVerdict{"x", ""}; },
      [](const auto&, const auto&) {});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.Text(), "");
  for (int64_t count : {0, -3}) {
    std::vector<std::jthread> none;
    EXPECT_TRUE(StartWorkers(count, [](int) {}, none).has_value());
    EXPECT_TRUE(none.empty()) << count;
  }
  std::atomic<int> ran = 0;
  {
    std::vector<std::jthread> threads;
    ASSERT_TRUE(StartWorkers(3, [&](int i) { ran += i + 1; }, threads).has_value());
    EXPECT_EQ(threads.size(), 3u);
  }
  EXPECT_EQ(ran.load(), 6);
}

}  // namespace
}  // namespace quorvel::service
