/*
 * Publishes verdict replies, their optional labels and answers to the relays of the pool, and logs
 * how each publication ended. PublishVerdict builds a verdict event and signs it with a fresh
 * identity, then hands it and the pool's order of relays to startPublication, followed by a label
 * when a label key is set. startPublication counts the publication as in flight and starts it on
 * the broadcaster's io_context thread. It also sets a per-verdict timer there, and settle logs the
 * counts once, whether the timer fires first or the publication settles first. WaitIdle blocks
 * until every started publication has been settled, and the destructor fires closing_ before it
 * stops the io thread.
 */
#include "service/publish/broadcast.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <system_error>

#include "base/format.h"
#include "base/log.h"
#include "base/random.h"
#include "detect/verdict_text.h"
#include "nostr/identity.h"
#include "nostr/nip19.h"
#include "service/publish/publication.h"
#include "service/settings.h"

namespace quorvel::service {

namespace asio = boost::asio;
using boost::system::error_code;

// A publication whose counts are still to be logged, and the verdict's time
// limit that logs them if the relays have not all answered by then. Lives on
// the broadcaster's io_context.
struct PendingOutcome {
  explicit PendingOutcome(const asio::any_io_executor& ex) : timer(ex) {}
  std::shared_ptr<Publication> pub;
  asio::steady_timer timer;
  int64_t relays = 0;
  std::string noteRef;
  Broadcaster::Carries carries = Broadcaster::Carries::Verdict;
  // Set by the first settle call, so a second call (the timer after OnSettled, or the other way
  // round) returns without logging or counting again.
  bool logged = false;
};

nostr::PublishOnceOptions PoolConnectionOptions() {
  nostr::PublishOnceOptions o;
  // Connections to pool relays accept only public addresses.
  o.addressRule = net::PublicAddress;
  return o;
}

Broadcaster::Broadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob,
                         PublishOptions options)
    : pool_(std::move(pool)),
      blob_(std::move(blob)),
      options_(std::move(options)),
      keepRunning_(io_.get_executor()),
      budget_(std::make_shared<ConnectionBudget>(options_.maxInFlight)),
      thread_([this] { io_.run(); }) {}

Broadcaster::~Broadcaster() {
  // Tasks left behind by a timed-out wait end at once, then the thread.
  closing_.Fire();
  // Once the guard is released, run() returns as soon as the queued handlers are done, and join
  // can then complete.
  keepRunning_.reset();
  thread_.join();
}

std::string Broadcaster::verdictContent(const grammar::Verdict& verdict) const {
  detect::SelfCitation self;
  if (blob_) {
    self.sha256 = blob_->SHA256;
    // Only the first download URL is cited; without blob information the citation stays empty.
    if (!blob_->URLs.empty()) self.downloadURL = blob_->URLs.front();
  }
  return detect::VerdictText(verdict, self);
}

void Broadcaster::PublishVerdict(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> event,
                                 grammar::Verdict verdict) {
  ServiceCounters* counters = options_.counters;
  // A mute list may arrive while the note waits for a worker.
  if (options_.optedOut && options_.optedOut(event->Pubkey)) {
    if (counters) counters->skippedOptedOut.Add();
    return;
  }
  std::string relayHint;
  if (options_.relayHint) relayHint = options_.relayHint(event->ID);
  // The relay hint function may return "" for a note, and the home relay is then used as the hint.
  if (relayHint.empty()) relayHint = std::string(homeRelay);
  // Each verdict is signed with a new key pair; a key that cannot be made counts as a failed
  // verdict and nothing is sent.
  auto id = nostr::NewIdentity();
  if (!id) {
    base::Logf("keygen: %v", id.error());
    if (counters) counters->verdictsFailed.Add();
    return;
  }
  auto ev = std::make_shared<nostr::Event>();
  ev->Kind = 1;
  // The same timestamp is passed to the label below, so the reply and its label carry the same
  // creation time.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ev->CreatedAt = now;
  nostr::Tags tags = {
      {"e", event->ID, relayHint, "reply"},
      {"p", event->Pubkey},
      {"t", std::string(kProjectTopic)},
      {"t", std::string(kVerdictTopic)},
  };
  // A verdict with a troll label gets one more topic tag.
  if (!verdict.TrollLabel.empty()) tags.push_back({"t", std::string(kTrollTopic)});
  ev->Tags = std::move(tags);
  ev->Content = verdictContent(verdict);
  if (auto signed_ = nostr::Sign(*ev, *id); !signed_) {
    base::Logf("sign verdict: %v", signed_.error());
    if (counters) counters->verdictsFailed.Add();
    return;
  }

  // A random seed makes each verdict try the unranked relays in a different order.
  std::vector<PublishTarget> targets = pool_->PublishOrder(base::RandomUint64());
  const int64_t n = static_cast<int64_t>(targets.size());
  const std::string_view noteID = std::string_view(event->ID).substr(0, 12);
  const std::vector<std::string> hint = {relayHint};
  if (auto ref = nostr::Nevent(ev->ID, hint, ev->Pubkey, 1)) {
    base::Logf("verdict nostr:%s", *ref);
    base::Logf("broadcasting to %d relays for event %s", n, noteID);
  } else {
    base::Logf("broadcasting verdict %s to %d relays for event %s", std::string_view(ev->ID).substr(0, 12), n,
               noteID);
  }
  auto noteRef = nostr::Nevent(event->ID, hint, event->Pubkey, event->Kind);
  const std::string ref = noteRef ? *noteRef : std::string();

  // The label goes to the same relays in the same order, after the reply.
  std::vector<PublishTarget> labelTargets;
  // The copy has to be made before targets is moved into the verdict's publication.
  if (options_.labels.key) labelTargets = targets;
  // This is counted when sending starts; settle counts verdictsFailed later if no relay accepts,
  // so one verdict can show up in both counters.
  if (counters) counters->verdictsPublished.Add();
  startPublication(signal, std::move(targets), std::move(ev), ref, Carries::Verdict);

  if (!options_.labels.key) return;
  auto label = LabelEvent(*event, verdict, *options_.labels.key, options_.labels.labelNamespace,
                          blob_ ? std::string_view(blob_->SHA256) : std::string_view(), now, relayHint);
  if (!label) {
    base::Logf("label: %v", label.error());
    if (counters) counters->labelsFailed.Add();
    return;
  }
  if (counters) counters->labelsPublished.Add();
  startPublication(signal, std::move(labelTargets), std::make_shared<const nostr::Event>(std::move(*label)), ref,
                   Carries::Label);
}

void Broadcaster::PublishAnswer(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> answer,
                                std::vector<PublishTarget> targets, const std::string& requestID) {
  // The request is referenced without relay hints or author; if it cannot be encoded, the raw ID
  // is logged.
  auto ref = nostr::Nevent(requestID, {}, "", 1);
  startPublication(signal, std::move(targets), std::move(answer), ref ? *ref : requestID, Carries::Answer);
}

void Broadcaster::startPublication(const base::RunSignal& signal, std::vector<PublishTarget> targets,
                                   std::shared_ptr<const nostr::Event> ev, std::string noteRef, Carries carries) {
  // The pool learns each relay's outcome; the pool outlives late reports.
  RelayReport report = [pool = pool_](const std::string& url, RelayOutcome outcome,
                                      std::chrono::steady_clock::duration elapsed) {
    pool->Record(url, outcome, elapsed);
  };
  const int64_t n = static_cast<int64_t>(targets.size());
  {
    std::lock_guard lock(idleMu_);
    // The count goes up before the publication starts, so WaitIdle cannot see zero between the
    // start and the settle.
    ++inFlight_;
  }
  auto pub = StartPublication(io_.get_executor(), signal, &closing_, std::move(targets), std::move(ev), options_,
                              budget_, std::move(report));
  // The counts are logged once, by whichever comes first on the
  // publication's thread: the last relay counted, or the verdict's time.
  auto outcome = std::make_shared<PendingOutcome>(io_.get_executor());
  outcome->pub = std::move(pub);
  outcome->relays = n;
  outcome->noteRef = std::move(noteRef);
  outcome->carries = carries;
  // The timer and the OnSettled callback are set up inside a handler posted to io_, so both begin
  // on the io thread.
  asio::post(io_, [this, outcome] {
    outcome->timer.expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.limits.perVerdict));
    outcome->timer.async_wait([this, outcome](error_code ec) {
      // Cancelling the timer (as settle does) completes the wait with an error, and that case is
      // ignored.
      if (!ec) settle(*outcome);
    });
    outcome->pub->OnSettled([this, outcome] { settle(*outcome); });
  });
}

void Broadcaster::settle(PendingOutcome& o) {
  if (o.logged) return;
  o.logged = true;
  o.timer.cancel();
  // The relay counts are read at the moment of settling; relays that answer after the time limit
  // do not change what was logged.
  const int32_t accepted = o.pub->accepted.load();
  const char* line = o.carries == Carries::Label    ? "label"
                     : o.carries == Carries::Answer ? "answer result"
                                                    : "result";
  base::Logf("%s: accepted=%d rejected=%d failed=%d (of %d relays) re: nostr:%s", line, accepted,
             o.pub->rejected.load(), o.pub->failed.load(), o.relays, o.noteRef);
  // A publication that no relay accepted counts as a failure of its kind: label, answer or
  // verdict.
  if (ServiceCounters* c = options_.counters; c && accepted == 0) {
    (o.carries == Carries::Label ? c->labelsFailed : o.carries == Carries::Answer ? c->answersFailed : c->verdictsFailed)
        .Add();
  }
  std::lock_guard lock(idleMu_);
  // Waiters wake only when the last publication in flight has been settled.
  if (--inFlight_ == 0) idle_.notify_all();
}

bool Broadcaster::WaitIdle(std::chrono::nanoseconds limit) {
  std::unique_lock lock(idleMu_);
  // Returns false when the limit runs out with publications still in flight.
  return idle_.wait_for(lock, limit, [&] { return inFlight_ == 0; });
}

base::Result<std::shared_ptr<Broadcaster>> NewBroadcaster(std::shared_ptr<RelayPool> pool,
                                                          std::shared_ptr<const BlobInfo> blob,
                                                          PublishOptions options) {
  try {
    return std::make_shared<Broadcaster>(std::move(pool), std::move(blob), std::move(options));
  } catch (const std::system_error& e) {
    // Starting the io thread in the constructor can throw std::system_error; that becomes a "start
    // publication thread" failure.
    return base::Fail(base::Errorf("start publication thread: %s", e.what()));
  }
}

}  // namespace quorvel::service
