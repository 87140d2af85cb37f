/*
 * Checks that SleepFor returns true when its whole duration passes, and false once its signal has
 * fired, both for a sleep cut short by the firing and for one begun after it.
 */
#include "net/sleep.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/run_coro.h"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SleepForTest, EndsEarlyWhenTheSignalFires) {
  base::RunSignal signal;
  bool done = testing::RunToEnd(
      [&]() -> asio::awaitable<void> {
        EXPECT_TRUE(co_await SleepFor(signal, 1ms));
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer fire(ex, 20ms);
        fire.async_wait([&](boost::system::error_code) { signal.Fire(); });
        // This one-hour sleep must end when the 20 ms timer fires the signal, well inside the
        // five-second limit given to RunToEnd.
        EXPECT_FALSE(co_await SleepFor(signal, 1h));
        EXPECT_FALSE(co_await SleepFor(signal, 1ms));
      },
      5s);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel::net
