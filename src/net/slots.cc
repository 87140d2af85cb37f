#include "net/slots.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace quorvel::net {

namespace asio = boost::asio;

asio::awaitable<size_t> Slots::Acquire(std::chrono::steady_clock::time_point deadline,
                                       const base::RunSignal* signal, size_t want, bool ahead) {
  if (signal && signal->Fired()) co_return 0;
  want = std::max<size_t>(want, 1);
  if (free_ > 0) {
    size_t take = std::min(free_, want);
    free_ -= take;
    co_return take;
  }
  auto w = std::make_shared<Waiter>(ex_, want);
  w->timer.expires_at(deadline);
  if (ahead) line_.push_front(w);
  else line_.push_back(w);
  base::RunSignal::Registration wake;
  if (signal) wake = signal->OnFire([w, ex = ex_] { asio::post(ex, [w] { w->timer.cancel(); }); });
  co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Release hands slots over by counting them on the waiter before it wakes
  // it; a waiter whose time ran out in the meantime still owns them.
  if (w->granted < w->want) line_.remove(w);
  co_return w->granted;
}

void Slots::Release() {
  if (line_.empty()) {
    ++free_;
    return;
  }
  auto& w = line_.front();
  if (++w->granted == 1) w->timer.cancel();
  if (w->granted == w->want) line_.pop_front();
}

void Slots::Clear() {
  for (auto& w : line_) w->timer.cancel();
}

}  // namespace quorvel::net
