/*
 * Turns notes that tag the operator's key into signed replies. Requests are parsed and
 * rate-limited on the caller's thread, and each accepted one then runs as a coroutine on io_,
 * whose single thread also owns the verdict cache. Each coroutine answers from the cache, or
 * fetches the target note, classifies or judges it, caches the outcome and hands a signed reply to
 * publish. closing_ ends fetches and judgements when the run signal or the destructor fires it.
 */
#include "service/answer/answerer.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <algorithm>
#include <system_error>

#include "base/format.h"
#include "base/log.h"
#include "detect/verdict_text.h"
#include "net/address_rule.h"
#include "net/relay_url.h"

namespace quorvel::service {

namespace asio = boost::asio;

namespace {

std::string_view short12(std::string_view id) { return id.substr(0, 12); }

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// The work guard keeps io_.run() from returning while no coroutine is queued. Linking the run
// signal to closing_ lets a process-wide stop end the fetches as well.
Answerer::Answerer(const base::RunSignal& signal, AnswerOptions options)
    : options_(std::move(options)), limits_(options_.rates), keepRunning_(io_.get_executor()) {
  runLink_ = signal.OnFire([this] { closing_.Fire(); });
  thread_ = std::thread([this] { io_.run(); });
}

base::Result<std::unique_ptr<Answerer>> Answerer::Start(const base::RunSignal& signal, AnswerOptions options) {
  // Overwrites whatever address rule the caller put in fetch: a default AddressRule when private
  // relays are allowed, PublicAddress otherwise.
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  options.fetch.rule = options.allowPrivate ? net::AddressRule() : net::AddressRule(net::PublicAddress);
  try {
    return std::make_unique<Answerer>(signal, std::move(options));
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("start answer thread: %s", e.what()));
  }
}

// Order matters: unlink from the run signal so its callback can no longer reach this object, fire
// closing_ to end running fetches, release the guard so io_.run() returns once the coroutines
// finish, then join.
Answerer::~Answerer() {
  runLink_.reset();
  closing_.Fire();
  keepRunning_.reset();
  if (thread_.joinable()) thread_.join();
}

void Answerer::Take(const std::shared_ptr<const nostr::Event>& note, const std::string& seenOn) {
  auto request = ParseRequest(*note, options_.key->PubKey);
  if (!request) return;
  ServiceCounters* c = options_.counters;
  if (c) c->requests.Add();
  // The limits come first, on the caller's thread: a flood costs a counter
  // per request, never a queued task.
  if (!limits_.Allow(request->asker, options_.now())) {
    if (c) c->answersRateLimited.Add();
    return;
  }
  asio::co_spawn(io_, answer(std::move(*request), seenOn), asio::detached);
}

const Answerer::Cached* Answerer::cached(const std::string& noteID) {
  auto it = cache_.find(noteID);
  if (it == cache_.end()) return nullptr;
  if (options_.now() >= it->second.expires) return nullptr;
  return &it->second;
}

void Answerer::remember(const std::string& noteID, Cached entry) {
  // cacheOrder_ gets the key only on first insertion, so a refreshed entry keeps its eviction
  // place. With a capacity of 256, the 257th distinct note evicts the first one inserted, even if
  // that one was just re-judged.
  if (cache_.insert_or_assign(noteID, std::move(entry)).second) cacheOrder_.push_back(noteID);
  // The oldest judgements go first; an entry past its time is only a
  // judgement that may be redone.
  while (cache_.size() > options_.cacheCapacity && !cacheOrder_.empty()) {
    cache_.erase(cacheOrder_.front());
    cacheOrder_.pop_front();
  }
}

asio::awaitable<void> Answerer::answer(Request request, std::string seenOn) {
  ServiceCounters* c = options_.counters;
  base::Logf("asked: %s by %s about %s", short12(request.id), short12(request.asker), short12(request.target));
  // A hit is answered without fetching and with no asker relays, so that reply goes to the watch
  // relays only.
  if (const Cached* hit = cached(request.target)) {
    const Cached entry = *hit;
    base::Logf("asked: %s → %s (judged before)", short12(request.id), entry.label);
    send(request, seenOn, entry.content, {});
    co_return;
  }

  // The watch relays first, then the request's hints that pass the rules.
  std::vector<FetchSource> sources;
  for (const auto& url : options_.watchRelays) sources.push_back({url, true});
  size_t hints = 0;
  for (const auto& hint : request.hints) {
    // At most maxHints new relays are added; rejected and duplicate URLs do not count toward the
    // limit.
    if (hints == options_.maxHints) break;
    std::string url = net::normalizeURL(hint, options_.allowPrivate);
    if (url.empty()) continue;
    bool known = std::any_of(sources.begin(), sources.end(), [&](const FetchSource& s) { return s.url == url; });
    if (known) continue;
    sources.push_back({std::move(url), false});
    ++hints;
  }
  // Arguments are built first: g++ 12 mishandles temporaries made inside a
  // co_await expression.
  std::string target = request.target, asker = request.asker;
  FetchOptions fetchOptions = options_.fetch;
  Fetched fetched = co_await FetchNote(closing_, std::move(sources), std::move(target), std::move(asker),
                                       std::move(fetchOptions));
  if (closing_.Fired()) co_return;

  std::string content, label;
  bool cacheIt = false;
  const nostr::Event* note = fetched.note.get();
  // The outcomes are tried in order. A missing note is never cached, so a later request fetches it
  // again, and the service's own notes get no reply at all.
  if (!note) {
    if (c) c->answersNotFound.Add();
    label = "not found";
    content = base::Format("not found: no relay I asked had that note within %d seconds, so I cannot judge it.",
                           static_cast<int64_t>(
                               std::chrono::duration_cast<std::chrono::seconds>(options_.fetch.limit).count()));
  } else if (note->Pubkey == options_.key->PubKey ||
             note->Content.find(detect::kProjectLink) != std::string::npos) {
    // The operator's own notes and the service's own verdicts.
    base::Logf("asked: %s → not answered (the service's own note)", short12(request.id));
    co_return;
  } else if (note->Kind != 1) {
    if (c) c->answersNotNote.Add();
    label = "not a text note";
    content = base::Format("not a text note: that event is of kind %d, and I judge text notes (kind 1) only.",
                           note->Kind);
    cacheIt = true;
  } else if (static_cast<int64_t>(note->Content.size()) < options_.minContent) {
    if (c) c->answersTooShort.Add();
    label = "too short";
    content = base::Format("too short to judge: that note has %d bytes, and I judge notes of %d bytes or more.",
                           static_cast<int64_t>(note->Content.size()), options_.minContent);
    cacheIt = true;
  } else if (const Cached* hit = cached(request.target)) {
    // Judged while this fetch ran, for another asker.
    content = hit->content;
    // This second cache check catches a judgement of the same note that another coroutine finished
    // during this fetch. That result is reused and not stored again.
    label = hit->label;
  } else {
    // The judge gets closing_'s token, so a shutdown can cut it short. It runs synchronously on
    // the answerer's single thread, which holds up the other queued answers until it returns.
    grammar::Verdict verdict = options_.judge(closing_.Token(), note->Content);
    content = options_.verdictText(verdict);
    label = verdict.Label;
    cacheIt = true;
  }
  if (cacheIt) remember(request.target, Cached{content, label, options_.now() + options_.cacheFor});
  base::Logf("asked: %s → %s", short12(request.id), label);
  send(request, seenOn, content, fetched.askerRelays);
}

void Answerer::send(const Request& request, const std::string& seenOn, const std::string& content,
                    const std::vector<std::string>& askerRelays) {
  ServiceCounters* c = options_.counters;
  auto ev = std::make_shared<nostr::Event>();
  ev->Kind = 1;
  ev->CreatedAt = unixNow();
  ev->Tags = AnswerTags(request, seenOn);
  ev->Content = content;
  if (auto signed_ = nostr::Sign(*ev, *options_.key); !signed_) {
    base::Logf("sign answer: %v", signed_.error());
    if (c) c->answersFailed.Add();
    return;
  }
  // The watch relays are the operator's; the asker's are a stranger's word
  // and pass the pool's URL rule (the address rule applies when dialled).
  std::vector<PublishTarget> targets;
  for (const auto& url : options_.watchRelays) {
    PublishTarget own;
    own.url = url;
    own.operatorsOwn = true;
    targets.push_back(std::move(own));
  }
  // Asker relays are capped at maxAskerRelays accepted URLs, skipping rejected ones and any
  // already among the targets, including the watch relays.
  size_t taken = 0;
  for (const auto& relay : askerRelays) {
    if (taken == options_.maxAskerRelays) break;
    std::string url = net::normalizeURL(relay, options_.allowPrivate);
    if (url.empty()) continue;
    if (std::any_of(targets.begin(), targets.end(), [&](const PublishTarget& t) { return t.url == url; })) continue;
    PublishTarget theirs;
    theirs.url = std::move(url);
    targets.push_back(std::move(theirs));
    ++taken;
  }
  if (c) c->answers.Add();
  options_.publish(std::move(ev), std::move(targets), request.id);
}

}  // namespace quorvel::service
