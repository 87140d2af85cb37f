// One verdict's fan-out to the relays of the pool, inside the publication
// part (the broadcaster, its tests and benchmark): the shared outcome
// counters, and the start of each relay as the shared budget of connections
// (connection_budget.h) gives the verdict a slot.
//
// Thread safety: a Publication's counters and WaitAll may be used from any
// thread. A ConnectionBudget, and the tasks, belong to the one executor they
// run on, which must run its handlers one at a time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/run_signal.h"
#include "nostr/event.h"
#include "service/publish/broadcast.h"
#include "service/publish/connection_budget.h"
#include "service/pool/relay_history.h"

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
  // Calls `settled` once every relay is counted: on the thread that counts
  // the last one, or at once on the calling thread when all already are.
  // One callback per publication.
  void OnSettled(std::function<void()> settled);

 private:
  base::RunSignal signal_;
  std::mutex mu_;
  std::condition_variable done_;
  int32_t outstanding_;
  std::function<void()> settled_;
  // Last: deregistered before the signal they fire goes away. A registration
  // shares the linked signal's state, so it may outlive the signal object.
  base::RunSignal::Registration callerLink_, ownerLink_;
};

// How one relay's publication ended and how long it took from its start;
// the broadcaster hands it to the pool's history. Called on the
// publication's executor.
using RelayReport = std::function<void(const std::string& url, RelayOutcome outcome,
                                       std::chrono::steady_clock::duration elapsed)>;

// Starts the publication of `event` to `targets` on `ex` and returns at once;
// the caller waits with WaitAll. Each relay gets a connection once `budget`
// gives this verdict's line a slot, in the order of `targets`, and its
// outcome is counted: "OK" true is accepted, "OK" false rejected; no slot
// before the verdict's limit, a failed connect or write, no name within the
// lookup limit, no WebSocket upgrade within the upgrade limit after it (the
// slot then goes back at once), or no
// answer before the per-relay limit (counted from the slot) or the
// publication's signal, is failed. Only the relays holding a slot cost a task
// and a connection; the others are an entry of `targets`. `budget` must
// belong to `ex`; null: a budget of options.maxInFlight for this publication
// alone. `report`, when set, hears each relay's outcome, except those that
// the publication's signal cut short. The signals need only live until the
// call returns.
std::shared_ptr<Publication> StartPublication(const boost::asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, std::vector<PublishTarget> targets,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget = nullptr,
                                              RelayReport report = nullptr);

// The same for plain URLs, all of the operator's share.
std::shared_ptr<Publication> StartPublication(const boost::asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner,
                                              const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options,
                                              std::shared_ptr<ConnectionBudget> budget = nullptr);

}  // namespace quorvel::service
