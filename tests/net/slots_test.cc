#include "net/slots.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/run_signal.h"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs every handler that is ready, without waiting for timers.
void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

// Who took slots, and how many, in the order they took them.
struct Takers {
  std::vector<std::string> order;
  void take(asio::io_context& io, Slots& slots, std::string name, size_t want = 1, bool ahead = false,
            Clock::time_point deadline = Clock::time_point::max()) {
    asio::co_spawn(
        io,
        [this, &slots, name, want, ahead, deadline]() -> asio::awaitable<void> {
          size_t got = co_await slots.Acquire(deadline, nullptr, want, ahead);
          order.push_back(name + ":" + std::to_string(got));
        },
        asio::detached);
    settle(io);
  }
};

TEST(SlotsTest, GivenBackToTheLineInOrderOfArrival) {
  asio::io_context io;
  Slots slots(io.get_executor(), 2);
  Takers t;
  t.take(io, slots, "a");
  t.take(io, slots, "b");
  t.take(io, slots, "c");
  t.take(io, slots, "d");
  t.take(io, slots, "e", 1, /*ahead=*/true);
  EXPECT_EQ(t.order, (std::vector<std::string>{"a:1", "b:1"}));
  EXPECT_EQ(slots.Waiting(), 3u);
  // A newcomer finds nothing free: a slot given back goes to the line.
  slots.Release();
  t.take(io, slots, "late");
  settle(io);
  slots.Release();
  slots.Release();
  slots.Release();
  settle(io);
  EXPECT_EQ(t.order, (std::vector<std::string>{"a:1", "b:1", "e:1", "c:1", "d:1", "late:1"}));
  slots.Release();
  EXPECT_EQ(slots.Free(), 1u);
}

// A waiter that wants several slots keeps the head of the line and collects
// every slot given back before it runs; asked again ahead, it stays there.
TEST(SlotsTest, AWaiterForSeveralKeepsItsPlace) {
  asio::io_context io;
  Slots slots(io.get_executor(), 3);
  Takers t;
  t.take(io, slots, "two of five", 5);  // three free: takes them at once
  EXPECT_EQ(t.order, (std::vector<std::string>{"two of five:3"}));
  t.take(io, slots, "many", 4);
  t.take(io, slots, "one");
  slots.Release();
  slots.Release();  // both before "many" runs: both are its
  settle(io);
  t.take(io, slots, "many again", 2, /*ahead=*/true);
  slots.Release();
  slots.Release();  // "many again" has all it wanted and leaves the line
  slots.Release();
  settle(io);
  EXPECT_EQ(t.order, (std::vector<std::string>{"two of five:3", "many:2", "many again:2", "one:1"}));
  EXPECT_EQ(slots.Waiting(), 0u);
}

// Every way a wait ends, and what it takes.
TEST(SlotsTest, HowAWaitEnds) {
  struct Case {
    const char* label;
    std::function<void(Slots&, base::RunSignal&)> during;  // while the waiter waits
    size_t want;
  };
  const Case cases[] = {
      {"a slot given back", [](Slots& s, base::RunSignal&) { s.Release(); }, 1},
      {"the deadline passes", [](Slots&, base::RunSignal&) { std::this_thread::sleep_for(30ms); }, 0},
      {"the signal fires", [](Slots&, base::RunSignal& sig) { sig.Fire(); }, 0},
      {"the line is cleared", [](Slots& s, base::RunSignal&) { s.Clear(); }, 0},
      // The deadline passes, and a slot is given back before the waiter has
      // run: the slot is the waiter's, not lost.
      {"given back as the deadline passes",
       [](Slots& s, base::RunSignal&) {
         std::this_thread::sleep_for(30ms);
         s.Release();
       },
       1},
  };
  for (const auto& c : cases) {
    asio::io_context io;
    Slots slots(io.get_executor(), 1);
    base::RunSignal signal;
    bool held = false;
    size_t got = 99;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          held = co_await slots.Acquire(Clock::time_point::max()) == 1;
          got = co_await slots.Acquire(Clock::now() + 20ms, &signal);
        },
        asio::detached);
    settle(io);
    ASSERT_TRUE(held) << c.label;
    ASSERT_EQ(slots.Waiting(), 1u) << c.label;
    c.during(slots, signal);
    io.restart();
    io.run_for(2s);
    EXPECT_EQ(got, c.want) << c.label;
    EXPECT_EQ(slots.Waiting(), 0u) << c.label;
    EXPECT_EQ(slots.Free(), 0u) << c.label << ": a slot went missing or appeared";
  }
}

TEST(SlotsTest, AFiredSignalTakesNothingEvenWhenFree) {
  asio::io_context io;
  Slots slots(io.get_executor(), 1);
  base::RunSignal signal;
  signal.Fire();
  size_t got = 99;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { got = co_await slots.Acquire(Clock::time_point::max(), &signal); },
      asio::detached);
  io.run();
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(slots.Free(), 1u);
}

}  // namespace
}  // namespace quorvel::net
