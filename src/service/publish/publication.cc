#include "service/publish/publication.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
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
  std::function<void()> settled;
  {
    std::lock_guard lock(mu_);
    if (--outstanding_ != 0) return;
    done_.notify_all();
    settled = std::move(settled_);
  }
  // Outside the lock: the callback may look at the publication again.
  if (settled) settled();
}

void Publication::OnSettled(std::function<void()> settled) {
  {
    std::lock_guard lock(mu_);
    if (outstanding_ > 0) {
      settled_ = std::move(settled);
      return;
    }
  }
  settled();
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
  RelayReport report;
};

// One relay's own state from its slot to its end, shared by its task and
// the handlers that may still look at it.
struct RelayRun {
  RelayRun(std::shared_ptr<const Fanout> fanout, PublishTarget target, const asio::any_io_executor& ex)
      : f(std::move(fanout)), url(std::move(target.url)), options(f->options.connection), limit(ex) {
    // The name has its own limit; the upgrade limit bounds connect and
    // handshakes after it: a relay that has not answered the upgrade by
    // then gives its slot back.
    options.lookupTimeout = f->options.limits.lookup;
    options.handshakeTimeout = std::min(options.handshakeTimeout, f->options.limits.upgrade);
    options.lookupShare = std::move(target.share);
    options.lookupFirst = target.known;
    if (target.operatorsOwn) options.addressRule = nullptr;
  }
  std::shared_ptr<const Fanout> f;
  std::string url;
  nostr::PublishOnceOptions options;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  // Fires with the publication's signal, or when the relay's time is up.
  base::RunSignal signal;
  base::RunSignal::Registration link;  // after `signal`: deregistered first
  asio::steady_timer limit;
  std::function<void(const nostr::PublishOnceResult&)> report;
};

RelayOutcome outcomeOf(const nostr::PublishOnceResult& r) {
  using Outcome = nostr::PublishOnceResult::Outcome;
  return r.outcome == Outcome::Accepted ? RelayOutcome::Accepted
         : r.outcome == Outcome::Rejected ? RelayOutcome::Rejected
                                          : RelayOutcome::Failed;
}

// Publishes to one relay within a slot already taken from the budget. The
// task is PublishOnce itself; what it borrows lives in a RelayRun that its
// completion handler keeps.
//
// The slot is given back by a handler posted once everything of the
// connection is gone: the stream's memory stays allocated until its
// cancelled timer waits have run, and those were queued first, so the next
// relay's connection never overlaps this one's memory.
void startRelay(const asio::any_io_executor& ex, std::shared_ptr<const Fanout> f, PublishTarget target) {
  auto run = std::make_shared<RelayRun>(std::move(f), std::move(target), ex);
  Publication* pub = run->f->pub.get();
  run->link = pub->Signal().OnFire([signal = &run->signal] { signal->Fire(); });
  run->limit.expires_after(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(run->f->options.limits.perRelay));
  run->limit.async_wait([weak = std::weak_ptr<RelayRun>(run)](error_code ec) {
    if (auto r = weak.lock(); r && !ec) r->signal.Fire();
  });
  // Counted as soon as the outcome is known, before the closing handshake.
  // The history hears it first (so a verdict that follows this one's end
  // sees it), unless the publication as a whole was cut short (shutdown is
  // no fault of the relay's).
  ServiceCounters* counters = run->f->options.counters;
  if (counters) counters->publishConnections.Add(1);
  run->report = [pub, r = run.get(), counters](const nostr::PublishOnceResult& result) {
    RelayOutcome outcome = outcomeOf(result);
    if (counters) {
      (outcome == RelayOutcome::Accepted   ? counters->relayAccepted
       : outcome == RelayOutcome::Rejected ? counters->relayRejected
                                           : counters->relayFailed)
          .Add();
    }
    if (r->f->report && !pub->Signal().Fired()) {
      r->f->report(r->url, outcome, std::chrono::steady_clock::now() - r->started);
    }
    pub->Count(outcome == RelayOutcome::Accepted ? pub->accepted
               : outcome == RelayOutcome::Rejected ? pub->rejected
                                                   : pub->failed);
  };
  asio::co_spawn(ex, nostr::PublishOnce(run->signal, run->url, run->f->message, run->f->eventID, run->options,
                                        run->report),
                 [run, ex](std::exception_ptr) {
                   if (run->f->options.counters) run->f->options.counters->publishConnections.Add(-1);
                   run->limit.cancel();
                   asio::post(ex, [budget = run->f->budget] { budget->Release(); });
                 });
}

// One verdict's line at the budget: its relays in order, each started as the
// budget gives the line a slot. Relays still waiting when the verdict's time
// is up, or when its signal fires, are failed then, not left waiting behind
// the ones in flight.
struct VerdictLine : ConnectionBudget::Line {
  VerdictLine(std::shared_ptr<const Fanout> fanout, std::vector<PublishTarget> relays, const asio::any_io_executor& ex)
      : f(std::move(fanout)), targets(std::move(relays)), deadline(ex) {}
  std::shared_ptr<const Fanout> f;
  std::vector<PublishTarget> targets;
  size_t next = 0;
  asio::steady_timer deadline;
  base::RunSignal::Registration stop;

  // Fails every relay that has no slot yet; the line leaves the budget.
  void giveUp(const std::shared_ptr<Line>& self) {
    if (next >= targets.size()) return;
    f->budget->Leave(self);
    Publication& pub = *f->pub;
    if (f->options.counters) f->options.counters->relayFailed.Add(targets.size() - next);
    for (; next < targets.size(); ++next) pub.Count(pub.failed);
  }
};

void joinBudget(const asio::any_io_executor& ex, std::shared_ptr<const Fanout> f, std::vector<PublishTarget> targets,
                std::chrono::steady_clock::time_point slotDeadline) {
  auto line = std::make_shared<VerdictLine>(std::move(f), std::move(targets), ex);
  VerdictLine* raw = line.get();
  line->startNext = [raw, ex] {
    startRelay(ex, raw->f, std::move(raw->targets[raw->next++]));
    if (raw->next < raw->targets.size()) return true;
    raw->deadline.cancel();
    return false;
  };
  line->deadline.expires_at(slotDeadline);
  line->deadline.async_wait([line](error_code) { line->giveUp(line); });
  // The signal may fire on any thread: the line gives up on its executor.
  std::weak_ptr<VerdictLine> weak = line;
  line->stop = line->f->pub->Signal().OnFire([weak, ex] {
    asio::post(ex, [weak] {
      if (auto l = weak.lock()) l->deadline.cancel();
    });
  });
  line->f->budget->Join(line);
}

}  // namespace

std::shared_ptr<Publication> StartPublication(const asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, std::vector<PublishTarget> targets,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget, RelayReport report) {
  auto pub = std::make_shared<Publication>(caller, owner, static_cast<int32_t>(targets.size()));
  if (targets.empty()) return pub;
  if (!budget) budget = std::make_shared<ConnectionBudget>(options.maxInFlight);
  auto f = std::make_shared<Fanout>();
  f->pub = pub;
  f->message = "[\"EVENT\",";
  nostr::AppendEventJson(f->message, *event);
  f->message += ']';
  f->eventID = event->ID;
  f->options = options;
  f->budget = std::move(budget);
  f->report = std::move(report);
  auto slotDeadline = std::chrono::steady_clock::now() +
                      std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.perVerdict);
  // Started from the executor's own thread, so the caller's thread does no
  // per-relay work.
  asio::post(ex, [ex, f = std::move(f), targets = std::move(targets), slotDeadline]() mutable {
    joinBudget(ex, std::move(f), std::move(targets), slotDeadline);
  });
  return pub;
}

std::shared_ptr<Publication> StartPublication(const asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget) {
  std::vector<PublishTarget> targets;
  targets.reserve(urls.size());
  for (const auto& u : urls) targets.push_back({u, "", false});
  return StartPublication(ex, caller, owner, std::move(targets), std::move(event), options, std::move(budget));
}

}  // namespace quorvel::service
