/*
 * Puts a coroutine to sleep on a timer that the run signal cancels early.
 */
#include "net/sleep.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace quorvel::net {

namespace asio = boost::asio;

asio::awaitable<bool> SleepFor(const base::RunSignal& signal, std::chrono::nanoseconds d) {
  if (signal.Fired()) co_return false;
  auto ex = co_await asio::this_coro::executor;
  // Shared with the signal's callback, which may run after this wait ended.
  auto timer = std::make_shared<asio::steady_timer>(ex);
  timer->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  // The cancel is posted to the coroutine's executor because the signal may fire on another
  // thread.
  auto reg = signal.OnFire([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  // The result comes from the signal, not from the wait's error code, so a timer that ran out just
  // as the signal fired still reports false.
  co_return !signal.Fired();
}

}  // namespace quorvel::net
