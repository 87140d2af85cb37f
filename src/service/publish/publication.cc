#include "service/publish/publication.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>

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
  std::string message;  // ["EVENT",<event>], written once for every relay
  std::string eventID;
  PublishOptions options;
  std::shared_ptr<ConnectionBudget> budget;
};

// One relay's own state from its slot to its end, shared by its task and
// the handlers that may still look at it.
struct RelayRun {
  RelayRun(std::shared_ptr<const Fanout> fanout, std::string relay, const asio::any_io_executor& ex)
      : f(std::move(fanout)), url(std::move(relay)), limit(ex) {}
  std::shared_ptr<const Fanout> f;
  std::string url;
  // Fires with the publication's signal, or when the relay's time is up.
  base::RunSignal signal;
  base::RunSignal::Registration link;  // after `signal`: deregistered first
  asio::steady_timer limit;
  std::function<void(const nostr::PublishOnceResult&)> report;
};

// Publishes to one relay within a slot already taken from the budget. The
// task is PublishOnce itself; what it borrows lives in a RelayRun that its
// completion handler keeps.
//
// The slot is given back by a handler posted once everything of the
// connection is gone: the stream's memory stays allocated until its
// cancelled timer waits have run, and those were queued first, so the next
// relay's connection never overlaps this one's memory.
void startRelay(const asio::any_io_executor& ex, std::shared_ptr<const Fanout> f, std::string url) {
  auto run = std::make_shared<RelayRun>(std::move(f), std::move(url), ex);
  Publication* pub = run->f->pub.get();
  run->link = pub->Signal().OnFire([signal = &run->signal] { signal->Fire(); });
  run->limit.expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(run->f->options.limits.perRelay));
  run->limit.async_wait([weak = std::weak_ptr<RelayRun>(run)](error_code ec) {
    if (auto r = weak.lock(); r && !ec) r->signal.Fire();
  });
  // Counted as soon as the outcome is known, before the closing handshake.
  run->report = [pub](const nostr::PublishOnceResult& r) {
    using Outcome = nostr::PublishOnceResult::Outcome;
    pub->Count(r.outcome == Outcome::Accepted ? pub->accepted : r.outcome == Outcome::Rejected ? pub->rejected
                                                                                              : pub->failed);
  };
  const Fanout& shared = *run->f;
  asio::co_spawn(ex,
                 nostr::PublishOnce(run->signal, run->url, shared.message, shared.eventID, shared.options.connection,
                                    run->report),
                 [run, ex](std::exception_ptr) {
                   run->limit.cancel();
                   asio::post(ex, [budget = run->f->budget] { budget->Release(); });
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
    for (; slots > 0; --slots) startRelay(ex, f, std::move(urls[next++]));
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
  f->message = "[\"EVENT\",";
  nostr::AppendEventJson(f->message, *event);
  f->message += ']';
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
