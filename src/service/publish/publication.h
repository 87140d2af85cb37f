// One verdict's fan-out to the relays of the pool, inside the publication
// part (the broadcaster, its tests and benchmark): the shared outcome
// counters, the budget of connections in flight, and the per-relay task.
//
// Thread safety: a Publication's counters and WaitAll may be used from any
// thread. A ConnectionBudget, and the tasks, belong to the one executor they
// run on, which must run its handlers one at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/run_signal.h"
#include "nostr/event.h"
#include "service/publish/broadcast.h"

namespace quorvel::service {

// One verdict's fan-out, shared by its tasks and the waiting caller.
class Publication {
 public:
  // The publication's signal fires when `caller` fires, or `owner` (when not
  // null; the broadcaster's closing signal).
  Publication(const base::RunSignal& caller, const base::RunSignal* owner, int32_t relays);
  Publication(const Publication&) = delete;
  Publication& operator=(const Publication&) = delete;

  // The outcome counters; each relay adds one to exactly one of them.
  std::atomic<int32_t> accepted{0}, rejected{0}, failed{0};

  // Fires when a linked signal fires (or Cancel is called).
  const base::RunSignal& Signal() const { return signal_; }
  void Cancel() { signal_.Fire(); }

  // Adds one to `counter` and marks one relay as done.
  void Count(std::atomic<int32_t>& counter);
  // Waits until every relay is counted or `limit` has passed; true when all were.
  bool WaitAll(std::chrono::nanoseconds limit);

 private:
  base::RunSignal signal_;
  std::mutex mu_;
  std::condition_variable done_;
  int32_t outstanding_;
  // Last: deregistered before the signal they fire goes away. A registration
  // shares the linked signal's state, so it may outlive the signal object.
  base::RunSignal::Registration callerLink_, ownerLink_;
};

// The connections in flight that all publications share: memory and sockets
// stay bounded whatever the pool holds. Tasks over the budget wait in line,
// first come first served.
class ConnectionBudget {
 public:
  ConnectionBudget(const boost::asio::any_io_executor& ex, size_t slots) : ex_(ex), free_(slots) {}
  ConnectionBudget(const ConnectionBudget&) = delete;
  ConnectionBudget& operator=(const ConnectionBudget&) = delete;

  // Waits for a slot until `deadline` or until `signal` fires; true when one
  // was taken (give it back with Release).
  boost::asio::awaitable<bool> Acquire(const base::RunSignal& signal, std::chrono::steady_clock::time_point deadline);
  void Release();
  size_t Free() const { return free_; }

 private:
  struct Waiter {
    explicit Waiter(const boost::asio::any_io_executor& ex) : timer(ex) {}
    boost::asio::steady_timer timer;
    bool granted = false;
  };
  boost::asio::any_io_executor ex_;
  size_t free_;
  std::deque<std::shared_ptr<Waiter>> waiters_;
};

// Publishes `message` (the ["EVENT",...] text of the event `eventID`) to one
// relay within a slot of `budget` and counts the outcome in `pub`: "OK" true
// is accepted, "OK" false rejected; no slot before `slotDeadline`, a failed
// connect or write, or no answer before the per-relay limit (counted from the
// slot) or the publication's signal, is failed.
boost::asio::awaitable<void> publishOne(std::shared_ptr<Publication> pub, std::string url,
                                        std::shared_ptr<const std::string> message, std::string eventID,
                                        PublishOptions options, std::shared_ptr<ConnectionBudget> budget,
                                        std::chrono::steady_clock::time_point slotDeadline);

// Starts one publishOne task per URL on `ex` and returns at once; the caller
// waits with WaitAll. `budget` must belong to `ex`; null: a budget of
// options.maxInFlight for this publication alone. The signals need only live
// until the call returns.
std::shared_ptr<Publication> StartPublication(const boost::asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner,
                                              const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget = nullptr);

}  // namespace quorvel::service
