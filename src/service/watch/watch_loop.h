// The watch loop keeps one subscription open on each watch relay, each
// reconnecting with its own growing delay, feeds relay lists (kind 10002) to
// the relay pool (service/pool/relay_pool.h) and offers fresh kind-1 notes
// that pass the content filters to the workers' queue without ever waiting on
// it. A note that several watch relays deliver is offered once
// (seen_notes.h). The relays' connections are coroutines on one thread, and
// nothing a connection does waits for another: a relay that is down, slow or
// hostile delays no other.
//
// With the operator's key the subscriptions also ask for the mute lists
// (kind 10000) that name it, kept in WatchOptions::optOuts (opt_outs.h), and
// for the newer lists of the authors opted out (a separate subscription,
// renewed when they change: a list that drops the key no longer matches the
// first); notes of authors opted out are not judged. When asked to, they
// also ask for the notes that tag the key, handed to WatchOptions::onMention
// once per note whatever its length.
//
// Thread safety: watchLoop runs on the calling thread and returns only after
// the signal has fired; it is the only producer of `work`. The callbacks run
// on that thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/bounded_queue.h"
#include "base/run_signal.h"
#include "nostr/client.h"
#include "nostr/event.h"
#include "service/metrics/service_counters.h"
#include "service/pool/relay_pool.h"
#include "service/watch/opt_outs.h"
#include "service/watch/seen_notes.h"

namespace quorvel::service {

// The hand-over between the watch loop and the workers.
using WorkQueue = base::BoundedQueue<std::shared_ptr<const nostr::Event>>;
inline constexpr size_t kWorkCapacity = 64;

// How far a resubscription reaches back before the newest event seen on the
// previous connection: authors' clocks differ, and a note posted while the
// loop reconnected may carry a slightly older time than one seen before.
inline constexpr int64_t kSinceSlackSeconds = 60;

// How many recent note ids the watch loop remembers, so that a note stored on
// the relay and delivered again after a reconnect is not judged twice.
inline constexpr size_t kRecentNoteIDs = 10000;

// The watch loop's timing and connection settings. The defaults are the
// service's; tests replace the waits and the clocks so that the backoff and
// the pool-log throttle run in milliseconds while the log lines still name
// the real durations.
struct WatchOptions {
  std::chrono::nanoseconds firstBackoff = std::chrono::seconds(1);
  std::chrono::nanoseconds maxBackoff = std::chrono::seconds(60);
  std::chrono::nanoseconds reconnectDelay = std::chrono::seconds(1);
  std::chrono::nanoseconds poolLogInterval = std::chrono::seconds(10);
  // A connection that lasted this long, or delivered a note not seen
  // before, resets the backoff; a shorter, empty one is retried after the growing delay, so a
  // relay that accepts and then drops every connection is not hammered.
  std::chrono::nanoseconds stableConnection = std::chrono::seconds(60);
  // Waits the given duration; false when the signal fired first. Runs on the
  // loop's own thread. Default: a timer raced with the signal.
  std::function<boost::asio::awaitable<bool>(const base::RunSignal&, std::chrono::nanoseconds)> wait;
  // The clock of the pool-size throttle. Default: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Unix seconds for the notes filter's "since". Default: the system clock.
  std::function<int64_t()> unixNow;
  nostr::ClientOptions client;
  // Where the loop counts notes, skips and pool refusals; null: nowhere.
  ServiceCounters* counters = nullptr;
  // The note ids seen, shared by every watch relay (and read by publication
  // for a note's first relay). Null: the loop keeps its own, of
  // kRecentNoteIDs.
  std::shared_ptr<SeenNotes> seen;
  // The operator's public key (hex). Not empty: the subscriptions also ask
  // for the mute lists that name it, and, with `mentions`, for the notes
  // that tag it.
  std::string operatorKey;
  bool mentions = false;
  // Who muted the operator (with operatorKey); null: nobody is asked.
  std::shared_ptr<OptOuts> optOuts;
  // A kind-1 note that tags the operator's key, the first time any watch
  // relay delivers it, with that relay's URL.
  std::function<void(const std::shared_ptr<const nostr::Event>&, const std::string&)> onMention;
};

// The most opted-out authors whose lists one subscription follows.
inline constexpr size_t kFollowedOptOuts = 500;

// Keeps a subscription on each of `urls` (at most kMaxWatchRelays) open until
// `signal` fires; see the header comment. Notes shorter than `minContent`
// bytes or quoting the project link are skipped; with `verbose`, dropped
// notes are logged.
void watchLoop(const base::RunSignal& signal, const std::vector<std::string>& urls, WorkQueue& work,
               RelayPool& pool, int64_t minContent, bool verbose, WatchOptions options = {});
// The same for one relay.
void watchLoop(const base::RunSignal& signal, const std::string& url, WorkQueue& work, RelayPool& pool,
               int64_t minContent, bool verbose, WatchOptions options = {});

}  // namespace quorvel::service
