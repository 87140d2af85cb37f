#include "service/broadcast.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <optional>
#include <system_error>

#include "base/log.h"
#include "nostr/identity.h"
#include "nostr/nip19.h"
#include "service/settings.h"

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
  std::lock_guard lock(mu_);
  if (--outstanding_ == 0) done_.notify_all();
}

bool Publication::WaitAll(std::chrono::nanoseconds limit) {
  std::unique_lock lock(mu_);
  return done_.wait_for(lock, limit, [&] { return outstanding_ <= 0; });
}

asio::awaitable<void> publishOne(std::shared_ptr<Publication> pub, std::string url,
                                 std::shared_ptr<const nostr::Event> event, PublishOptions options) {
  auto ex = co_await asio::this_coro::executor;
  // This relay's signal: fires with the publication's, or when the relay's
  // time is up. Shared, because the listen task and the timer's handler may
  // still look at it after this coroutine has ended.
  auto signal = std::make_shared<base::RunSignal>();
  auto link = pub->Signal().OnFire([signal] { signal->Fire(); });
  auto limit = std::make_shared<asio::steady_timer>(ex);
  limit->expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.limits.perRelay));
  limit->async_wait([signal](error_code ec) {
    if (!ec) signal->Fire();
  });
  struct StopTimer {
    std::shared_ptr<asio::steady_timer> timer;
    ~StopTimer() { timer->cancel(); }
  } stopTimer{limit};

  options.client.ignoreEvents = true;
  auto connected = co_await nostr::Connect(*signal, url, options.client);
  if (!connected) {
    pub->Count(pub->failed);
    co_return;
  }
  std::shared_ptr<nostr::Client> client = *connected;

  // The listen task owns a share of the client and of the signal: it may
  // still be reading when this coroutine ends. Its end (the relay closed, the
  // connection failed, or the signal fired and aborted it) wakes the wait for
  // the answer below; both run on this executor, one handler at a time, so the
  // flag is always looked at before a wait begins and no wake-up is lost.
  auto listenEnded = std::make_shared<bool>(false);
  asio::co_spawn(
      ex,
      [client, signal, listenEnded]() -> asio::awaitable<void> {
        co_await client->Listen(*signal);
        *listenEnded = true;
        client->OKs.cancel();  // wakes a waiting receive; a queued answer stays
      },
      asio::detached);
  auto wake = signal->OnFire([client, ex] { asio::post(ex, [client] { client->OKs.cancel(); }); });

  auto published = co_await client->Publish(*signal, *event);
  if (!published) {
    pub->Count(pub->failed);
  } else {
    // The first answer decides; its event id is not compared, as the
    // connection carries nothing else.
    std::atomic<int32_t>* outcome = nullptr;
    while (!outcome) {
      std::optional<nostr::OKResponse> ok;
      client->OKs.try_receive([&](error_code, nostr::OKResponse r) { ok = std::move(r); });
      if (!ok && !*listenEnded && !signal->Fired()) {
        auto [ec, r] = co_await client->OKs.async_receive(asio::as_tuple(asio::use_awaitable));
        if (!ec) ok = std::move(r);
        else if (!*listenEnded && !signal->Fired()) continue;
      }
      if (ok) outcome = ok->Accepted ? &pub->accepted : &pub->rejected;
      else outcome = &pub->failed;
    }
    pub->Count(*outcome);
  }
  co_await client->Disconnect();
}

std::shared_ptr<Publication> StartPublication(const asio::any_io_executor& ex, const base::RunSignal& caller,
                                              const base::RunSignal* owner, const std::vector<std::string>& urls,
                                              std::shared_ptr<const nostr::Event> event,
                                              const PublishOptions& options) {
  auto pub = std::make_shared<Publication>(caller, owner, static_cast<int32_t>(urls.size()));
  if (urls.empty()) return pub;
  // One post that starts every task from the executor's own thread, so the
  // caller's thread does no per-relay work.
  asio::post(ex, [ex, pub, urls, event, options] {
    for (const auto& url : urls) asio::co_spawn(ex, publishOne(pub, url, event, options), asio::detached);
  });
  return pub;
}

Broadcaster::Broadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob,
                         PublishOptions options)
    : pool_(std::move(pool)),
      blob_(std::move(blob)),
      options_(std::move(options)),
      keepRunning_(io_.get_executor()),
      thread_([this] { io_.run(); }) {}

Broadcaster::~Broadcaster() {
  // Tasks left behind by a timed-out wait end at once, then the thread.
  closing_.Fire();
  keepRunning_.reset();
  thread_.join();
}

std::string Broadcaster::verdictContent(const grammar::Verdict& verdict) const {
  std::string out = verdict.String(projectLink);
  if (blob_ && !blob_->SHA256.empty()) {
    out += base::Format("binary sha256: %s\n", blob_->SHA256);
    if (!blob_->URLs.empty()) out += base::Format("download: %s\n", blob_->URLs.front());
  }
  return out;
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

  std::vector<std::string> urls = pool_->URLs();
  const int64_t n = static_cast<int64_t>(urls.size());
  const std::string_view noteID = std::string_view(event->ID).substr(0, 12);
  const std::vector<std::string> hint = {std::string(homeRelay)};
  if (auto ref = nostr::Nevent(ev->ID, hint, ev->Pubkey, 1)) {
    base::Logf("verdict nostr:%s", *ref);
    base::Logf("broadcasting to %d relays for event %s", n, noteID);
  } else {
    base::Logf("broadcasting verdict %s to %d relays for event %s", std::string_view(ev->ID).substr(0, 12), n,
               noteID);
  }

  auto pub = StartPublication(io_.get_executor(), signal, &closing_, urls, std::move(ev), options_);
  pub->WaitAll(options_.limits.perVerdict);

  auto noteRef = nostr::Nevent(event->ID, hint, event->Pubkey, event->Kind);
  base::Logf("result: accepted=%d rejected=%d failed=%d (of %d relays) re: nostr:%s", pub->accepted.load(),
             pub->rejected.load(), pub->failed.load(), n, noteRef ? *noteRef : std::string());
}

std::shared_ptr<Broadcaster> NewBroadcaster(std::shared_ptr<RelayPool> pool, std::shared_ptr<const BlobInfo> blob,
                                            PublishOptions options) {
  try {
    return std::make_shared<Broadcaster>(std::move(pool), std::move(blob), std::move(options));
  } catch (const std::system_error& e) {
    base::Fatalf("start publication thread: %s", e.what());
  }
}

}  // namespace quorvel::service
