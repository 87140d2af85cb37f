#include "service/pool/relay_pool.h"

#include <algorithm>
#include <mutex>

#include "base/format.h"
#include "net/relay_url.h"

namespace quorvel::service {

RelayPool::RelayPool(std::span<const std::string_view> seeds, int64_t max, PoolRules rules)
    : history_(rules.history), max_(max <= 0 ? kDefaultMaxRelays : max), rules_(std::move(rules)) {
  for (auto seed : seeds) {
    std::string n = net::normalizeURL(seed, rules_.allowPrivate);
    if (n.empty()) continue;
    std::string key = net::poolHostKey(n);
    history_.Add(n, "", true);
    if (relays_.insert(std::move(n)).second) ++perHost_[key];
  }
}

std::chrono::steady_clock::time_point RelayPool::now() const {
  return rules_.now ? rules_.now() : std::chrono::steady_clock::now();
}

IngestOutcome RelayPool::Ingest(const nostr::Event& ev) {
  IngestOutcome out;
  if (ev.Kind != 10002 || !ev.Tags) return out;
  std::unique_lock lock(mu_);
  const auto at = now();
  int64_t& byAuthor = perAuthor_[ev.Pubkey];
  for (const auto& tag : *ev.Tags) {
    if (tag.size() < 2 || tag[0] != "r") continue;
    if (tag.size() >= 3 && tag[2] == "read") continue;
    std::string url = net::normalizeURL(tag[1], rules_.allowPrivate);
    // An evicted relay is back only after its back-off; until then a list
    // naming it is treated as naming a relay already there.
    if (url.empty()) {
      ++out.badAddress;
      continue;
    }
    if (relays_.contains(url) || history_.KeptOut(url, at)) continue;
    // The limits in the order that explains a refusal best: a full pool
    // first, then this list's own share, its author's, and the host's.
    if (static_cast<int64_t>(relays_.size()) >= max_) ++out.poolFull;
    else if (out.added >= rules_.perList) ++out.overList;
    else if (byAuthor >= rules_.perAuthor) ++out.overAuthor;
    else {
      std::string key = net::poolHostKey(url);
      int64_t& byHost = perHost_[key];
      if (byHost >= rules_.perHost) {
        ++out.overHost;
        continue;
      }
      ++byHost;
      ++byAuthor;
      ++out.added;
      history_.Add(url, ev.Pubkey, false);
      relays_.insert(std::move(url));
    }
  }
  if (byAuthor == 0) perAuthor_.erase(ev.Pubkey);
  return out;
}

std::string ingestLogLine(const nostr::Event& list, const IngestOutcome& o, const PoolRules& rules) {
  // A full pool is the normal state of a long run, not news about this list.
  const int64_t unfair = o.overList + o.overAuthor + o.overHost;
  if (unfair == 0) return "";
  return base::Format("relay list %s by %s: added %d, left out %d (over the list share of %d: %d, the author "
                      "share of %d: %d, the host share of %d: %d)",
                      std::string_view(list.ID).substr(0, 12), std::string_view(list.Pubkey).substr(0, 12), o.added,
                      unfair, rules.perList, o.overList, rules.perAuthor, o.overAuthor, rules.perHost, o.overHost);
}

std::vector<std::string> RelayPool::URLs() const {
  std::shared_lock lock(mu_);
  return {relays_.begin(), relays_.end()};
}

std::vector<PublishTarget> RelayPool::PublishOrder(uint64_t seed) const {
  std::shared_lock lock(mu_);
  return history_.Order(seed, now());
}

void RelayPool::Record(const std::string& url, RelayOutcome outcome, std::chrono::steady_clock::duration elapsed) {
  std::unique_lock lock(mu_);
  if (!history_.Record(url, outcome, elapsed, now())) return;
  // Evicted: its host's share is free again; its author's stays used, so an
  // author whose relays fail cannot bring fresh ones in their place.
  if (relays_.erase(url) == 0) return;
  auto host = perHost_.find(net::poolHostKey(url));
  if (host != perHost_.end() && --host->second <= 0) perHost_.erase(host);
}

int64_t RelayPool::Size() const {
  std::shared_lock lock(mu_);
  return static_cast<int64_t>(relays_.size());
}

PoolState RelayPool::State() const {
  std::shared_lock lock(mu_);
  PoolState s;
  s.relays = static_cast<int64_t>(relays_.size());
  s.backingOff = history_.BackingOff(now());
  constexpr size_t kNode = 4 * sizeof(void*);
  size_t bytes = history_.MemoryBytes();
  for (const auto& url : relays_) bytes += kNode + sizeof(url) + url.capacity();
  for (const auto& [host, n] : perHost_) bytes += kNode + sizeof(host) + host.capacity() + sizeof(n);
  for (const auto& [author, n] : perAuthor_) bytes += kNode + sizeof(author) + author.capacity() + sizeof(n);
  s.memoryBytes = bytes;
  return s;
}

std::shared_ptr<RelayPool> NewRelayPool(std::span<const std::string_view> seeds, int64_t max, PoolRules rules) {
  return std::make_shared<RelayPool>(seeds, max, rules);
}

}  // namespace quorvel::service
