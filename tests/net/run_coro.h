// Runs one coroutine to its end on a fresh io_context, within a time limit.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>

namespace quorvel::testing {

// False when `body()` had not finished after `limit`.
template <typename F>
bool RunToEnd(F body, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  boost::asio::io_context io;
  bool done = false;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await body();
        done = true;
      },
      boost::asio::detached);
  io.run_for(limit);
  return done;
}

}  // namespace quorvel::testing
