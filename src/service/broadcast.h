// Verdict publication: the Broadcaster turns a Verdict into a signed kind-1
// reply to the judged note, made with a key pair of its own, and publishes it
// to every relay of the pool at once, one connection per relay.
//
// Each relay gets at most PublishLimits::perRelay (10 s) from connecting to
// its "OK"; the call waits at most perVerdict (30 s) for all of them and then
// logs the counts. When the caller's signal fires, every relay still
// outstanding counts as failed at once and the call returns. A publication is
// shared-owned by its tasks (event, counters, signal, clients), so tasks that
// outlive the call stay safe until they end, within their own limit; nothing
// reports them later.
//
// Publication runs on the Broadcaster's own single-threaded io_context, so a
// client's handlers run one at a time; the calling worker thread only waits.
//
// Thread safety: PublishVerdict may be called from any number of threads at
// once; each call has its own key pair, event and counters, and reads the pool
// through RelayPool::URLs. The Broadcaster must outlive the calls; its
// destructor ends every task still running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/run_signal.h"
#include "grammar/verdict.h"
#include "nostr/client.h"
#include "nostr/event.h"
#include "service/blob_info.h"
#include "service/relays.h"

namespace quorvel::service {

// The time limits of publication. Tests shorten them.
struct PublishLimits {
  std::chrono::nanoseconds perRelay = std::chrono::seconds(10);
  std::chrono::nanoseconds perVerdict = std::chrono::seconds(30);
};

struct PublishOptions {
  PublishLimits limits;
  // Settings of the publication connections (TLS context, close limit).
  // Events pushed at them are always dropped unread: they subscribe to nothing.
  nostr::ClientOptions client;
};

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

// Publishes `event` to one relay and counts the outcome in `pub`: "OK" true is
// accepted, "OK" false rejected; a failed connect or write, or no answer
// before the per-relay limit or the publication's signal, is failed. Runs on
// the calling coroutine's executor, which must run handlers one at a time.
boost::asio::awaitable<void> publishOne(std::shared_ptr<Publication> pub, std::string url,
                                        std::shared_ptr<const nostr::Event> event, PublishOptions options);

// Starts one publishOne task per URL on `ex` and returns at once; the caller
// waits with WaitAll. The signals need only live until the call returns.
std::shared_ptr<Publication> StartPublication(const boost::asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner,
                                              const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options);

class Broadcaster {
 public:
  // Use NewBroadcaster.
  Broadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob, PublishOptions options);
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Signs a verdict on `event` and publishes it to the pool; see the header
  // comment. Everything is logged; nothing is returned.
  void PublishVerdict(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> event,
                      grammar::Verdict verdict);

  // The verdict text: the verdict's own text with the project link, then the
  // executable's digest and first download URL when the upload gave them.
  std::string verdictContent(const grammar::Verdict& verdict) const;

 private:
  const std::shared_ptr<RelayPool> pool_;
  const std::shared_ptr<const BlobInfo> blob_;
  const PublishOptions options_;
  base::RunSignal closing_;  // fired by the destructor: ends every task
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
  std::thread thread_;
};

// A broadcaster for `pool`; `blob` may be null (no upload information).
std::shared_ptr<Broadcaster> NewBroadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob,
                                            PublishOptions options = {});

}  // namespace quorvel::service
