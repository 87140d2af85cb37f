// Verdict publication: the Broadcaster turns a Verdict into a signed kind-1
// reply to the judged note, made with a key pair of its own, and publishes it
// to every relay of the pool, one publish-only connection per relay
// (nostr/publish_once.h), at most PublishOptions::maxInFlight (256) at once
// across all verdicts, shared between the verdicts in flight in turn
// (connection_budget.h); relays over that wait for a free connection. The
// relays are tried in the pool's order for this verdict (seeds and recent
// acceptors first, relay_history.h), and each outcome goes back into the
// pool's history.
//
// Each relay gets at most PublishLimits::perRelay (10 s) from connecting to
// its "OK", of which at most `lookup` (5 s) for the name and `upgrade` (3 s)
// from there until the WebSocket upgrade is answered. The publication logs
// its counts when every relay is counted or perVerdict (30 s) after its
// start, whichever comes first; a relay that got no connection by then counts
// as failed. When the caller's signal fires, every relay still outstanding
// counts as failed at once and the counts are logged. A publication is
// shared-owned by its tasks (event, counters, signal, clients), so tasks that
// outlive the logged counts stay safe until they end, within their own
// limit; nothing reports them later.
//
// PublishVerdict does not wait for the relays: it signs, hands the event to
// the publication and returns, so a worker goes back to judging however slow
// or hostile the pool's relays are. Publication runs on the Broadcaster's own
// single-threaded io_context, so a client's handlers run one at a time;
// WaitIdle lets shutdown (and tests) wait until every publication has logged
// its counts.
//
// With an operator key (PublishOptions::labels), each published verdict is
// also published as the operator's NIP-32 label (label_event.h), right after
// the reply, to the same relays in the same order, under the same limits and
// connection budget and within the verdict's one rate-limit token; its counts
// are logged as "label: accepted=...".
//
// Thread safety: PublishVerdict may be called from any number of threads at
// once; each call has its own key pair, event and counters, and uses the pool
// through RelayPool::PublishOrder and RelayPool::Record. The Broadcaster
// must outlive the calls; its destructor ends every task still running.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/run_signal.h"
#include "grammar/verdict.h"
#include "nostr/event.h"
#include "nostr/publish_once.h"
#include "service/metrics/service_counters.h"
#include "service/publish/label_event.h"
#include "service/upload/blob_info.h"
#include "service/pool/relay_pool.h"

namespace quorvel::service {

// The time limits of publication. Tests shorten them.
struct PublishLimits {
  std::chrono::nanoseconds perRelay = std::chrono::seconds(10);
  std::chrono::nanoseconds perVerdict = std::chrono::seconds(30);
  // A relay's name lookup, within its 10 seconds: a name that does not
  // resolve by then fails the relay.
  std::chrono::nanoseconds lookup = std::chrono::seconds(5);
  // From the lookup's answer to the answer of the WebSocket upgrade: a
  // relay that stalls there gives its slot back to the next one long before
  // its 10 seconds are up.
  std::chrono::nanoseconds upgrade = std::chrono::seconds(3);
};

// Pool relays are named by strangers: by default their names may only lead
// to public addresses (net::PublicAddress).
nostr::PublishOnceOptions PoolConnectionOptions();

// The topic tags ("t") of a verdict: the project's and the verdict's own on
// every one, and the manipulation topic on one that carries a manipulation
// label.
inline constexpr std::string_view kProjectTopic = "varnel";
inline constexpr std::string_view kVerdictTopic = "ai-detection";
inline constexpr std::string_view kTrollTopic = "troll-detection";

// The most publication connections in flight at once, across all verdicts.
inline constexpr size_t kMaxPublishConnections = 256;

struct PublishOptions {
  PublishLimits limits;
  // Settings of the publish-only connections (TLS context, close limit, the
  // address rule, the read limit).
  nostr::PublishOnceOptions connection = PoolConnectionOptions();
  // Connections in flight at once, shared by every verdict of a broadcaster.
  size_t maxInFlight = kMaxPublishConnections;
  // Where publications count verdicts, relay outcomes and connections; null:
  // nowhere.
  ServiceCounters* counters = nullptr;
  // The operator's labels, published after each verdict's reply.
  LabelOptions labels;
  // The relay a verdict and its label name for the note (its "e" tag and
  // references): with several watch relays, the one the note was first seen
  // on. Null, or an empty answer: the home relay.
  std::function<std::string(std::string_view noteID)> relayHint;
  // Authors who opted out of unasked verdicts: a verdict on their note is
  // neither signed nor published. Null: nobody.
  std::function<bool(std::string_view pubkey)> optedOut;
};

class ConnectionBudget;
struct PendingOutcome;

class Broadcaster {
 public:
  // Use NewBroadcaster.
  Broadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob, PublishOptions options);
  ~Broadcaster();
  Broadcaster(const Broadcaster&) = delete;
  Broadcaster& operator=(const Broadcaster&) = delete;

  // Signs a verdict on `event` and starts its publication to the pool; see
  // the header comment. Returns without waiting for any relay. Everything is
  // logged; nothing is returned.
  void PublishVerdict(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> event,
                      grammar::Verdict verdict);

  // Starts the publication of an answer the operator signed (answerer.h) to
  // `targets`, within the same connection budget; its counts are logged as
  // "answer result: accepted=... re: nostr:<request>". Returns at once.
  void PublishAnswer(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> answer,
                     std::vector<PublishTarget> targets, const std::string& requestID);

  // Waits until every publication started so far has logged its counts, or
  // `limit` has passed; true when all had. Shutdown calls it after the run
  // signal fired, when the outstanding relays fail at once.
  bool WaitIdle(std::chrono::nanoseconds limit);

  // The verdict text: the verdict's own text with the project link, then the
  // executable's digest and first download URL when the upload gave them.
  std::string verdictContent(const grammar::Verdict& verdict) const;

  // What a publication carries: its log line and counters follow.
  enum class Carries { Verdict, Label, Answer };

 private:
  // Starts the publication of a signed event to `targets`; its counts are
  // logged once, as the reply's, the label's or the answer's line.
  void startPublication(const base::RunSignal& signal, std::vector<PublishTarget> targets,
                        std::shared_ptr<const nostr::Event> ev, std::string noteRef, Carries carries);
  // Logs a publication's counts, once; on io_.
  void settle(PendingOutcome& outcome);

  const std::shared_ptr<RelayPool> pool_;
  const std::shared_ptr<const BlobInfo> blob_;
  const PublishOptions options_;
  base::RunSignal closing_;  // fired by the destructor: ends every task
  boost::asio::io_context io_{1};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> keepRunning_;
  std::shared_ptr<ConnectionBudget> budget_;  // on io_, shared by every verdict
  // Publications whose counts are not logged yet.
  std::mutex idleMu_;
  std::condition_variable idle_;
  int64_t inFlight_ = 0;
  std::thread thread_;
};

// A broadcaster for `pool`; `blob` may be null (no upload information).
// Fails with "start publication thread: <reason>" when its thread cannot be
// created.
base::Result<std::shared_ptr<Broadcaster>> NewBroadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob,
                                            PublishOptions options = {});

}  // namespace quorvel::service
