#include "service/publish/publication.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "nostr/event.h"

namespace quorvel::service {

namespace asio = boost::asio;
using boost::system::error_code;

Publication::Publication(const base::RunSignal& caller, const base::RunSignal* owner, int32_t relays)
    : outstanding_(relays) {
  callerLink_ = caller.OnFire([this] { signal_.Fire(); });
  if (owner) ownerLink_ = owner->OnFire([this] { signal_.Fire(); });
}

void Publication::Count(std::atomic<int32_t>& counter) {
  counter.fetch_add(1);
  std::lock_guard lock(mu_);
  if (--outstanding_ == 0) done_.notify_all();
}

bool Publication::WaitAll(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  return done_.wait_for(lock, limit, [&] { return outstanding_ <= 0; });
}

asio::awaitable<bool> ConnectionBudget::Acquire(const base::RunSignal& signal,
                                                std::chrono::steady_clock::time_point deadline) {
  if (signal.Fired()) co_return false;
  if (free_ > 0) {
    --free_;
    co_return true;
  }
  auto w = std::make_shared<Waiter>(ex_);
  w->timer.expires_at(deadline);
  waiters_.push_back(w);
  auto ex = ex_;
  auto wake = signal.OnFire([w, ex] { asio::post(ex, [w] { w->timer.cancel(); }); });
  co_await w->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  // Release hands a slot over by setting `granted` before it wakes the
  // waiter; a waiter whose time ran out in the meantime still owns it.
  if (w->granted) co_return true;
  std::erase(waiters_, w);
  co_return false;
}

void ConnectionBudget::Release() {
  if (!waiters_.empty()) {
    auto w = waiters_.front();
    waiters_.pop_front();
    w->granted = true;
    w->timer.cancel();
    return;
  }
  ++free_;
}

asio::awaitable<void> publishOne(std::shared_ptr<Publication> pub, std::string url,
                                 std::shared_ptr<const std::string> message, std::string eventID,
                                 PublishOptions options, std::shared_ptr<ConnectionBudget> budget,
                                 std::chrono::steady_clock::time_point slotDeadline) {
  auto ex = co_await asio::this_coro::executor;
  if (!co_await budget->Acquire(pub->Signal(), slotDeadline)) {
    pub->Count(pub->failed);
    co_return;
  }
  struct GiveBack {
    std::shared_ptr<ConnectionBudget> budget;
    ~GiveBack() { budget->Release(); }
  } giveBack{budget};

  // This relay's signal: fires with the publication's, or when the relay's
  // time is up. Shared, because the timer's handler may still look at it
  // after this coroutine has ended.
  auto signal = std::make_shared<base::RunSignal>();
  auto link = pub->Signal().OnFire([signal] { signal->Fire(); });
  auto limit = std::make_shared<asio::steady_timer>(ex);
  limit->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.perRelay));
  limit->async_wait([signal](error_code ec) {
    if (!ec) signal->Fire();
  });
  struct StopTimer {
    std::shared_ptr<asio::steady_timer> timer;
    ~StopTimer() { timer->cancel(); }
  } stopTimer{limit};

  // Counted as soon as the outcome is known, before the closing handshake.
  co_await nostr::PublishOnce(*signal, std::move(url), std::move(message), std::move(eventID), options.connection,
                              [&pub](const nostr::PublishOnceResult& r) {
                                using Outcome = nostr::PublishOnceResult::Outcome;
                                pub->Count(r.outcome == Outcome::Accepted   ? pub->accepted
                                           : r.outcome == Outcome::Rejected ? pub->rejected
                                                                            : pub->failed);
                              });
}

std::shared_ptr<Publication> StartPublication(const asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget) {
  auto pub = std::make_shared<Publication>(caller, owner, static_cast<int32_t>(urls.size()));
  if (urls.empty()) return pub;
  if (!budget) budget = std::make_shared<ConnectionBudget>(ex, options.maxInFlight);
  // The message is written once for every relay.
  std::string text = "[\"EVENT\",";
  nostr::AppendEventJson(text, *event);
  text += ']';
  auto message = std::make_shared<const std::string>(std::move(text));
  // Relays still waiting for a connection when the verdict's time is up are
  // failed then, not left waiting behind the ones in flight.
  auto slotDeadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.perVerdict);
  // One post that starts every task from the executor's own thread, so the
  // caller's thread does no per-relay work.
  asio::post(ex, [ex, pub, urls, message, id = event->ID, options, budget, slotDeadline] {
    for (const auto& url : urls) {
      asio::co_spawn(ex, publishOne(pub, url, message, id, options, budget, slotDeadline), asio::detached);
    }
  });
  return pub;
}

}  // namespace quorvel::service
