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

namespace {

// What one verdict's relay tasks share.
struct Fanout {
  std::shared_ptr<Publication> pub;
  std::shared_ptr<const std::string> message;  // ["EVENT",<event>], written once for every relay
  std::string eventID;
  PublishOptions options;
  std::shared_ptr<ConnectionBudget> budget;
};

// One relay, within a slot already taken from the budget.
//
// The slot is given back by a handler posted once everything of the
// connection is gone: the stream's memory stays allocated until its
// cancelled timer waits have run, and those were queued first, so the next
// relay's connection never overlaps this one's memory.
asio::awaitable<void> publishOne(std::shared_ptr<const Fanout> f, std::string url) {
  auto ex = co_await asio::this_coro::executor;
  struct GiveBack {
    asio::any_io_executor ex;
    std::shared_ptr<ConnectionBudget> budget;
    ~GiveBack() {
      asio::post(ex, [budget = std::move(budget)] { budget->Release(); });
    }
  } giveBack{ex, f->budget};
  Publication& pub = *f->pub;

  // This relay's signal: fires with the publication's, or when the relay's
  // time is up. Shared, because the timer's handler may still look at it
  // after this coroutine has ended.
  auto signal = std::make_shared<base::RunSignal>();
  auto link = pub.Signal().OnFire([signal] { signal->Fire(); });
  auto limit = std::make_shared<asio::steady_timer>(ex);
  limit->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(f->options.limits.perRelay));
  limit->async_wait([signal](error_code ec) {
    if (!ec) signal->Fire();
  });
  struct StopTimer {
    std::shared_ptr<asio::steady_timer> timer;
    ~StopTimer() { timer->cancel(); }
  } stopTimer{limit};

  // Counted as soon as the outcome is known, before the closing handshake.
  co_await nostr::PublishOnce(*signal, std::move(url), f->message, f->eventID, f->options.connection,
                              [&pub](const nostr::PublishOnceResult& r) {
                                using Outcome = nostr::PublishOnceResult::Outcome;
                                pub.Count(r.outcome == Outcome::Accepted   ? pub.accepted
                                          : r.outcome == Outcome::Rejected ? pub.rejected
                                                                           : pub.failed);
                              });
}

// Starts the relays in order, each as soon as it has a slot. The verdict
// waits in line once, for all its relays: at the head it collects every slot
// given back until it runs, then asks again, ahead, for the rest, so its
// relays keep their place before a later verdict's as if each had queued on
// its own. Relays still waiting when the verdict's time is up, or when its
// signal fires, are failed then, not left waiting behind the ones in flight.
asio::awaitable<void> admitRelays(std::shared_ptr<const Fanout> f, std::vector<std::string> urls,
                                  std::chrono::steady_clock::time_point slotDeadline) {
  auto ex = co_await asio::this_coro::executor;
  Publication& pub = *f->pub;
  size_t next = 0;
  bool ahead = false;
  while (next < urls.size()) {
    size_t slots = co_await f->budget->Acquire(slotDeadline, &pub.Signal(), urls.size() - next, ahead);
    if (slots == 0) {
      for (; next < urls.size(); ++next) pub.Count(pub.failed);
      co_return;
    }
    for (; slots > 0; --slots) asio::co_spawn(ex, publishOne(f, std::move(urls[next++])), asio::detached);
    ahead = true;
  }
}

}  // namespace

std::shared_ptr<Publication> StartPublication(const asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget) {
  auto pub = std::make_shared<Publication>(caller, owner, static_cast<int32_t>(urls.size()));
  if (urls.empty()) return pub;
  if (!budget) budget = std::make_shared<ConnectionBudget>(ex, options.maxInFlight);
  auto f = std::make_shared<Fanout>();
  f->pub = pub;
  std::string text = "[\"EVENT\",";
  nostr::AppendEventJson(text, *event);
  text += ']';
  f->message = std::make_shared<const std::string>(std::move(text));
  f->eventID = event->ID;
  f->options = options;
  f->budget = std::move(budget);
  auto slotDeadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.perVerdict);
  // Started from the executor's own thread, so the caller's thread does no
  // per-relay work.
  asio::post(ex, [ex, f = std::move(f), urls, slotDeadline]() mutable {
    asio::co_spawn(ex, admitRelays(std::move(f), std::move(urls), slotDeadline), asio::detached);
  });
  return pub;
}

}  // namespace quorvel::service
