// Host name lookups on a small, fixed pool of threads, with a bounded queue
// and a short-lived cache of answers and failures.
//
// getaddrinfo cannot be interrupted, and a name server that does not answer
// holds it for tens of seconds. A verdict goes to every relay of a pool that
// strangers fill, so one thread per lookup would mean a thousand threads (and
// a thousand queries) per verdict behind a silent name server, and at the
// thread limit every lookup, the watch loop's too, would fail. Here a handful
// of threads serve two lanes: the operator's own connections (the watch
// relay, the upload) and the pool's. Some threads serve the operator's lane
// alone, the others take it first, so pool lookups can never starve it. Each
// lane's queue has a limit; past it a lookup fails at once.
//
// Queries are per host name: one answer serves every port. Lookups of one
// name that wait at the same time share one query. Answers are kept for a
// while, and each hit keeps an answer alive a while longer (up to a maximum
// age), so names that resolved before an attack keep resolving through it.
// Failures are kept too, and a name whose query stalled (the name server
// timed out, or answered only after a long wait) for much longer, so that a
// name that never resolves costs a thread once, not once per verdict.
//
// Within the pool's lane each lookup belongs to a share (the author whose
// relay list named the relay): one share's queries hold at most a few
// threads at once, so one list of names that never resolve cannot hold every
// thread, and the shares whose names have stalled before hold a few threads
// among them all, so that many such lists cannot either. Lookups marked
// first (seeds, relays that answered before) are taken before the others;
// then the shares whose names never stalled, the one with the fewest
// queries running first and, among those, the one served least so far (a
// new author's relay goes before the tenth name of a list); the stalled
// shares last.
//
// A waiting caller stops waiting when its deadline passes or its signal
// fires; the query itself runs on, and is skipped altogether when nobody
// waits for it any more by the time a thread takes it.
//
// Thread safety: every member is safe from any thread; Lookup runs on the
// calling coroutine's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"

namespace quorvel::net {

using Endpoints = boost::asio::ip::tcp::resolver::results_type;

// Whose lookup it is: the operator's own connections, or the pool's.
enum class LookupLane { Operator, Pool };

// Whose pool lookup it is: the share it counts against (see above) and
// whether it goes first. The operator's own share is "".
struct LookupHint {
  std::string share;
  bool first = false;
};

// What one query found: getaddrinfo's status and errno, and the addresses
// (their ports are replaced by each caller's).
struct LookupAnswer {
  int rc = 0;
  int savedErrno = 0;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};

class LookupPool {
 public:
  struct Limits {
    // Enough for the start-up upload's servers and the watch relay to be
    // looked up at once behind a silent name server.
    size_t threads = 8;
    size_t operatorThreads = 2;   // of them, serving the operator's lane alone
    size_t operatorQueue = 16;    // lookups waiting for a thread, per lane
    size_t poolQueue = 256;
    // An answer lives this long after it was stored or last used, but never
    // longer than `answerMaxAge` after it was stored.
    std::chrono::steady_clock::duration answerLifetime = std::chrono::seconds(30);
    std::chrono::steady_clock::duration answerMaxAge = std::chrono::minutes(30);
    std::chrono::steady_clock::duration failureLifetime = std::chrono::seconds(5);
    // A failed query that took at least `slowQuery`, or that the name
    // server could not answer (EAI_AGAIN), is kept this long.
    std::chrono::steady_clock::duration slowQuery = std::chrono::seconds(2);
    std::chrono::steady_clock::duration stalledLifetime = std::chrono::minutes(10);
    // Pool-lane queries of one share running at once, and of all shares
    // whose queries stalled before together.
    size_t perShareThreads = 2;
    size_t stalledShareThreads = 2;
    // Shares remembered as stalled, or with their count of queries, at
    // most (all are forgotten past it).
    size_t stalledShares = 4096;
    size_t cacheEntries = 1024;
  };
  using Query = std::function<LookupAnswer(const std::string& host, const std::string& port)>;

  // `query` defaults to getaddrinfo. A thread that cannot be started leaves
  // the pool smaller; with none, every lookup fails.
  explicit LookupPool(Limits limits, Query query = nullptr);
  // Stops the threads and joins them once their current query returns.
  ~LookupPool();
  LookupPool(const LookupPool&) = delete;
  LookupPool& operator=(const LookupPool&) = delete;

  // The addresses of `host` with `port`. Fails with "context canceled" once
  // the signal fires, "context deadline exceeded" past the deadline, "lookup
  // queue full" when the lane's queue is, or the lookup's own error. `hint`
  // places a pool-lane lookup (see above); the operator's lane ignores it.
  boost::asio::awaitable<base::Result<Endpoints>> Lookup(const base::RunSignal& signal, std::string host,
                                                         std::string port,
                                                         std::chrono::steady_clock::time_point deadline,
                                                         LookupLane lane, LookupHint hint);
  // The same with no hint (the operator's share). An overload, not a
  // default argument: GCC 12 frees a coroutine's defaulted class argument
  // wrongly.
  boost::asio::awaitable<base::Result<Endpoints>> Lookup(const base::RunSignal& signal, std::string host,
                                                         std::string port,
                                                         std::chrono::steady_clock::time_point deadline,
                                                         LookupLane lane) {
    return Lookup(signal, std::move(host), std::move(port), deadline, lane, LookupHint{});
  }

  // Queries run so far (cache hits and shared queries not counted).
  size_t Queries() const;

  struct Waiter;
  struct Job;

 private:
  void serve(bool operatorOnly);
  std::shared_ptr<Job> nextJob(bool operatorOnly, std::unique_lock<std::mutex>& lock);
  // The pool-lane job to run next, or end() when every share waiting is at
  // its limit.
  std::deque<std::shared_ptr<Job>>::iterator nextPoolJob();

  const Limits limits_;
  const Query query_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::deque<std::shared_ptr<Job>> operatorJobs_, poolJobs_;
  std::map<std::string, std::shared_ptr<Job>> pending_;  // queued or running, by host
  std::map<std::string, size_t> runningByShare_;          // pool-lane queries running
  std::set<std::string> stalledShares_;                   // shares whose queries stalled
  std::map<std::string, size_t> servedByShare_;           // pool-lane queries started, per share
  size_t runningStalled_ = 0;                             // queries of such shares running
  struct Cached {
    std::chrono::steady_clock::time_point stored, expires;
    LookupAnswer answer;
  };
  std::map<std::string, Cached> cache_;
  size_t queries_ = 0;
  std::vector<std::thread> threads_;
};

// The process's lookup pool: made on first use, never destroyed (a thread
// may still be inside a query that no one waits for when the process ends).
LookupPool& SharedLookupPool();

}  // namespace quorvel::net
