#include "service/publish/broadcast.h"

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

nostr::PublishOnceOptions PoolConnectionOptions() {
  nostr::PublishOnceOptions o;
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
  keepRunning_.reset();
  thread_.join();
}

std::string Broadcaster::verdictContent(const grammar::Verdict& verdict) const {
  detect::SelfCitation self;
  if (blob_) {
    self.sha256 = blob_->SHA256;
    if (!blob_->URLs.empty()) self.downloadURL = blob_->URLs.front();
  }
  return detect::VerdictText(verdict, self);
}

void Broadcaster::PublishVerdict(const base::RunSignal& signal, std::shared_ptr<const nostr::Event> event,
                                 grammar::Verdict verdict) {
  auto id = nostr::NewIdentity();
  if (!id) {
    base::Logf("keygen: %v", id.error());
    return;
  }
  auto ev = std::make_shared<nostr::Event>();
  ev->Kind = 1;
  ev->CreatedAt =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  nostr::Tags tags = {
      {"e", event->ID, std::string(homeRelay), "reply"},
      {"p", event->Pubkey},
      {"t", "varnel"},
      {"t", "ai-detection"},
  };
  if (!verdict.TrollLabel.empty()) tags.push_back({"t", "troll-detection"});
  ev->Tags = std::move(tags);
  ev->Content = verdictContent(verdict);
  if (auto signed_ = nostr::Sign(*ev, *id); !signed_) {
    base::Logf("sign verdict: %v", signed_.error());
    return;
  }

  std::vector<PublishTarget> targets = pool_->PublishOrder(base::RandomUint64());
  const int64_t n = static_cast<int64_t>(targets.size());
  const std::string_view noteID = std::string_view(event->ID).substr(0, 12);
  const std::vector<std::string> hint = {std::string(homeRelay)};
  if (auto ref = nostr::Nevent(ev->ID, hint, ev->Pubkey, 1)) {
    base::Logf("verdict nostr:%s", *ref);
    base::Logf("broadcasting to %d relays for event %s", n, noteID);
  } else {
    base::Logf("broadcasting verdict %s to %d relays for event %s", std::string_view(ev->ID).substr(0, 12), n,
               noteID);
  }

  // The pool learns each relay's outcome; the pool outlives late reports.
  RelayReport report = [pool = pool_](const std::string& url, RelayOutcome outcome,
                                      std::chrono::steady_clock::duration elapsed) {
    pool->Record(url, outcome, elapsed);
  };
  auto pub = StartPublication(io_.get_executor(), signal, &closing_, std::move(targets), std::move(ev), options_,
                              budget_, std::move(report));
  pub->WaitAll(options_.limits.perVerdict);

  auto noteRef = nostr::Nevent(event->ID, hint, event->Pubkey, event->Kind);
  base::Logf("result: accepted=%d rejected=%d failed=%d (of %d relays) re: nostr:%s", pub->accepted.load(),
             pub->rejected.load(), pub->failed.load(), n, noteRef ? *noteRef : std::string());
}

base::Result<std::shared_ptr<Broadcaster>> NewBroadcaster(std::shared_ptr<RelayPool> pool,
                                                          std::shared_ptr<const BlobInfo> blob,
                                                          PublishOptions options) {
  try {
    return std::make_shared<Broadcaster>(std::move(pool), std::move(blob), std::move(options));
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("start publication thread: %s", e.what()));
  }
}

}  // namespace quorvel::service
