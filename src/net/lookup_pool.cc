#include "net/lookup_pool.h"

#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <algorithm>
#include <exception>
#include <system_error>
#include <tuple>

namespace quorvel::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// One caller waiting for a lookup; the query's thread hands it the answer.
struct LookupPool::Waiter {
  std::mutex mu;
  bool done = false;
  LookupAnswer answer;
  // Wakes the waiting coroutine. Cleared under `mu` once it no longer waits,
  // so the thread never posts to an executor that may be gone.
  std::function<void()> wake;
};

// One query, shared by every caller that waits for the same host.
struct LookupPool::Job {
  std::string host;
  bool pool = false;  // in the pool's lane: counted against `share`
  std::string share;
  bool first = false;
  bool stalledShare = false;  // counted in runningStalled_ while it runs
  std::vector<std::weak_ptr<Waiter>> waiters;
};

namespace {

LookupAnswer getaddrinfoQuery(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  LookupAnswer a;
  a.rc = ::getaddrinfo(host.c_str(), port.empty() ? nullptr : port.c_str(), &hints, &res);
  a.savedErrno = errno;
  if (a.rc == 0) {
    auto results = Endpoints::create(res, host, port);
    for (const auto& entry : results) a.endpoints.push_back(entry.endpoint());
  }
  if (res) ::freeaddrinfo(res);
  return a;
}

error_code lookupError(int rc, int savedErrno) {
  switch (rc) {
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_FAIL:
      return asio::error::no_recovery;
    case EAI_MEMORY:
      return asio::error::no_memory;
    case EAI_SERVICE:
      return asio::error::service_not_found;
    case EAI_SYSTEM:
      return error_code(savedErrno, boost::system::system_category());
    default:
      return asio::error::host_not_found;
  }
}

bool anyoneWaits(const LookupPool::Job& job) {
  for (const auto& w : job.waiters)
    if (!w.expired()) return true;
  return false;
}

}  // namespace

LookupPool::LookupPool(Limits limits, Query query)
    : limits_(limits), query_(query ? std::move(query) : Query(getaddrinfoQuery)) {
  for (size_t i = 0; i < limits_.threads; ++i) {
    try {
      threads_.emplace_back([this, i] { serve(i < limits_.operatorThreads); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

LookupPool::~LookupPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

size_t LookupPool::Queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

std::deque<std::shared_ptr<LookupPool::Job>>::iterator LookupPool::nextPoolJob() {
  auto best = poolJobs_.end();
  std::tuple<bool, size_t, size_t> bestRank;  // (stalled share, queries running, served)
  for (auto it = poolJobs_.begin(); it != poolJobs_.end(); ++it) {
    // A job nobody waits for any more is taken at once, to be dropped.
    if (!anyoneWaits(**it)) return it;
    auto r = runningByShare_.find((*it)->share);
    size_t running = r == runningByShare_.end() ? 0 : r->second;
    if (running >= limits_.perShareThreads) continue;
    if ((*it)->first) return it;
    const bool stalled = stalledShares_.contains((*it)->share);
    if (stalled && runningStalled_ >= limits_.stalledShareThreads) continue;
    auto served = servedByShare_.find((*it)->share);
    std::tuple<bool, size_t, size_t> rank{stalled, running, served == servedByShare_.end() ? 0 : served->second};
    if (best == poolJobs_.end() || rank < bestRank) {
      best = it;
      bestRank = rank;
    }
  }
  return best;
}

std::shared_ptr<LookupPool::Job> LookupPool::nextJob(bool operatorOnly, std::unique_lock<std::mutex>& lock) {
  for (;;) {
    auto poolJob = poolJobs_.end();
    wake_.wait(lock, [&] {
      if (stopping_ || !operatorJobs_.empty()) return true;
      if (operatorOnly) return false;
      poolJob = nextPoolJob();
      return poolJob != poolJobs_.end();
    });
    if (stopping_) return nullptr;
    std::shared_ptr<Job> job;
    if (!operatorJobs_.empty()) {
      job = std::move(operatorJobs_.front());
      operatorJobs_.pop_front();
    } else {
      job = std::move(*poolJob);
      poolJobs_.erase(poolJob);
    }
    // Nobody waits any more (the caller's deadline or signal ended it): the
    // query is not worth a thread.
    if (anyoneWaits(*job)) return job;
    pending_.erase(job->host);
  }
}

void LookupPool::serve(bool operatorOnly) {
  std::unique_lock lock(mu_);
  while (auto job = nextJob(operatorOnly, lock)) {
    ++queries_;
    if (job->pool) {
      ++runningByShare_[job->share];
      if (servedByShare_.size() >= limits_.stalledShares) servedByShare_.clear();
      ++servedByShare_[job->share];
      job->stalledShare = !job->first && stalledShares_.contains(job->share);
      if (job->stalledShare) ++runningStalled_;
    }
    lock.unlock();
    const auto started = std::chrono::steady_clock::now();
    LookupAnswer answer = query_(job->host, "");
    const auto now = std::chrono::steady_clock::now();
    lock.lock();
    if (job->pool) {
      auto r = runningByShare_.find(job->share);
      if (--r->second == 0) runningByShare_.erase(r);
      if (job->stalledShare) --runningStalled_;
      wake_.notify_all();  // the share may have jobs waiting for its turn
    }
    pending_.erase(job->host);
    if (cache_.size() >= limits_.cacheEntries) {
      // Expired entries go first; a cache full of live ones starts over.
      std::erase_if(cache_, [&](const auto& e) { return e.second.expires <= now; });
      if (cache_.size() >= limits_.cacheEntries) cache_.clear();
    }
    auto lifetime = limits_.answerLifetime;
    if (answer.rc != 0) {
      const bool stalled = answer.rc == EAI_AGAIN || now - started >= limits_.slowQuery;
      lifetime = stalled ? limits_.stalledLifetime : limits_.failureLifetime;
      if (stalled && job->pool && !job->first) {
        if (stalledShares_.size() >= limits_.stalledShares) stalledShares_.clear();
        stalledShares_.insert(job->share);
      }
    }
    cache_[job->host] = Cached{now, now + lifetime, answer};
    auto waiters = std::move(job->waiters);
    lock.unlock();
    for (auto& weak : waiters) {
      auto w = weak.lock();
      if (!w) continue;
      std::lock_guard wl(w->mu);
      w->done = true;
      w->answer = answer;
      if (w->wake) w->wake();
    }
    lock.lock();
  }
}

asio::awaitable<base::Result<Endpoints>> LookupPool::Lookup(const base::RunSignal& signal, std::string host,
                                                            std::string port,
                                                            std::chrono::steady_clock::time_point deadline,
                                                            LookupLane lane, LookupHint hint) {
  if (signal.Fired()) co_return base::Fail(base::Error::New(base::kCanceledText));
  // One answer serves every port: the caller's goes into each endpoint.
  auto finish = [&](const LookupAnswer& a) -> base::Result<Endpoints> {
    if (a.rc != 0) return base::Fail(base::Error::FromCode(lookupError(a.rc, a.savedErrno)));
    uint16_t portNumber = 0;
    try {
      portNumber = static_cast<uint16_t>(std::stoul(port));
    } catch (const std::exception&) {
      return base::Fail(base::Error::FromCode(error_code(asio::error::service_not_found)));
    }
    std::vector<tcp::endpoint> endpoints = a.endpoints;
    for (auto& e : endpoints) e.port(portNumber);
    return Endpoints::create(endpoints.begin(), endpoints.end(), host, port);
  };
  const std::string key = host;
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  timer->expires_at(deadline);
  auto waiter = std::make_shared<Waiter>();
  waiter->wake = [ex, timer] { asio::post(ex, [timer] { timer->cancel(); }); };
  // However this coroutine ends (also when destroyed unfinished with its
  // io_context), the query's thread posts nothing afterwards.
  struct StopWaking {
    std::shared_ptr<Waiter> waiter;
    ~StopWaking() {
      std::lock_guard lock(waiter->mu);
      waiter->wake = nullptr;
    }
  } stopWaking{waiter};
  {
    std::lock_guard lock(mu_);
    if (auto hit = cache_.find(key); hit != cache_.end()) {
      const auto now = std::chrono::steady_clock::now();
      Cached& c = hit->second;
      if (c.expires > now) {
        // A hit keeps an answer alive, up to its maximum age.
        if (c.answer.rc == 0) c.expires = std::max(c.expires, std::min(now + limits_.answerLifetime,
                                                                       c.stored + limits_.answerMaxAge));
        co_return finish(c.answer);
      }
      cache_.erase(hit);
    }
    if (threads_.empty()) {
      co_return base::Fail(base::Error::FromCode(error_code(EAGAIN, boost::system::system_category())));
    }
    if (auto same = pending_.find(key); same != pending_.end()) {
      same->second->waiters.push_back(waiter);
    } else {
      auto& queue = lane == LookupLane::Operator ? operatorJobs_ : poolJobs_;
      size_t limit = lane == LookupLane::Operator ? limits_.operatorQueue : limits_.poolQueue;
      if (queue.size() >= limit) co_return base::Fail(base::Error::New("lookup queue full"));
      const bool pool = lane == LookupLane::Pool;
      // The operator's seeds go first in the pool's lane, as relays that
      // answered before do.
      const bool first = pool && (hint.first || hint.share.empty());
      // (Filled field by field: GCC 12 mishandles temporaries of a
      // conditional expression inside a coroutine.)
      auto job = std::make_shared<Job>();
      job->host = host;
      job->pool = pool;
      if (pool) job->share = std::move(hint.share);
      job->first = first;
      job->waiters.push_back(waiter);
      queue.push_back(job);
      pending_.emplace(key, job);
      wake_.notify_all();
    }
  }
  auto reg = signal.OnFire([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));

  std::lock_guard lock(waiter->mu);
  waiter->wake = nullptr;
  if (waiter->done && waiter->answer.rc == 0) co_return finish(waiter->answer);
  if (signal.Fired()) co_return base::Fail(base::Error::New(base::kCanceledText));
  if (!waiter->done) co_return base::Fail(base::Error::New(base::kDeadlineText));
  co_return finish(waiter->answer);
}

LookupPool& SharedLookupPool() {
  static LookupPool* shared = new LookupPool(LookupPool::Limits{});
  return *shared;
}

}  // namespace quorvel::net
