// Helpers for tests that drive relay clients: a bounded run of one coroutine,
// bounded receives from a client's queues, and Listen started as a task.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "nostr/client.h"

namespace quorvel::testing {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the coroutine `body()` on a fresh io_context for at most `limit`;
// false when it had not finished by then.
template <typename F>
bool RunCoro(F body, std::chrono::milliseconds limit = 20s) {
  asio::io_context io;
  bool done = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await body();
        done = true;
      },
      asio::detached);
  io.run_for(limit);
  return done;
}

// The next item of `q`, or nothing after `limit`.
template <typename T>
struct QueueItem;
template <typename Executor, typename Traits, typename T>
struct QueueItem<asio::experimental::basic_channel<Executor, Traits, void(boost::system::error_code, T)>> {
  using type = T;
};

template <typename Q>
asio::awaitable<std::optional<typename QueueItem<Q>::type>> ReceiveWithin(Q& q, std::chrono::milliseconds limit) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, limit);
  auto r = co_await (q.async_receive(asio::as_tuple(asio::use_awaitable)) ||
                     timer.async_wait(asio::as_tuple(asio::use_awaitable)));
  if (r.index() == 0) {
    auto& [ec, v] = std::get<0>(r);
    if (!ec) co_return std::move(v);
  }
  co_return std::nullopt;
}

// Takes every item already queued in `q`.
template <typename Q>
std::vector<typename QueueItem<Q>::type> Drain(Q& q) {
  using T = typename QueueItem<Q>::type;
  std::vector<T> out;
  while (q.try_receive([&](boost::system::error_code, T v) { out.push_back(std::move(v)); })) {
  }
  return out;
}

// Listen's outcome, filled when it returns.
struct ListenResult {
  bool ended = false;
  std::string error;
};

// Starts Listen on the client's executor.
inline std::shared_ptr<ListenResult> StartListen(asio::any_io_executor ex, std::shared_ptr<nostr::Client> c,
                                                 const base::RunSignal& signal) {
  auto res = std::make_shared<ListenResult>();
  asio::co_spawn(
      ex,
      [c, res, &signal]() -> asio::awaitable<void> {
        auto err = co_await c->Listen(signal);
        res->error = err.Text();
        res->ended = true;
      },
      asio::detached);
  return res;
}

// Waits until `pred()` holds, polling every 5 ms, at most `limit`.
template <typename P>
asio::awaitable<bool> Eventually(P pred, std::chrono::milliseconds limit = 10s) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) co_return false;
    timer.expires_after(5ms);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  co_return true;
}

}  // namespace quorvel::testing
