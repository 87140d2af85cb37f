#include "service/pool/relay_history.h"

#include <algorithm>

#include "base/random.h"

namespace quorvel::service {

namespace {

// A generator for one verdict's order.
base::Xoshiro256 orderGenerator(uint64_t seed) { return base::SeededXoshiro256(seed); }

// Shuffles `targets`, then takes one relay of each share in turn (shares in
// the order they first appear), so that an author's twenty relays do not all
// come before another author's one.
void shuffleInterleaved(std::vector<PublishTarget>& targets, base::Xoshiro256& g) {
  for (size_t i = targets.size(); i > 1; --i) std::swap(targets[i - 1], targets[g.Below(i)]);
  std::vector<std::vector<PublishTarget*>> groups;
  std::map<std::string_view, size_t> groupOf;
  for (auto& t : targets) {
    auto [it, fresh] = groupOf.emplace(t.share, groups.size());
    if (fresh) groups.emplace_back();
    groups[it->second].push_back(&t);
  }
  std::vector<PublishTarget> out;
  out.reserve(targets.size());
  for (size_t round = 0; out.size() < targets.size(); ++round) {
    for (auto& group : groups)
      if (round < group.size()) out.push_back(std::move(*group[round]));
  }
  targets = std::move(out);
}

}  // namespace

void RelayHistory::Add(const std::string& url, const std::string& share, bool seed) {
  auto& e = records_[url];
  e.share = share;
  e.seed = seed;
}

bool RelayHistory::Record(const std::string& url, RelayOutcome outcome, Clock::duration elapsed,
                          Clock::time_point now) {
  auto it = records_.find(url);
  if (it == records_.end()) return false;
  Entry& e = it->second;
  if (outcome != RelayOutcome::Failed) {
    // Smoothed over the last few answers: one slow answer does not reorder.
    e.answerTime = e.answered ? (e.answerTime * 3 + elapsed) / 4 : elapsed;
    e.answered = true;
    e.failuresInRow = 0;
    if (outcome == RelayOutcome::Accepted) e.lastAccept = now;
    return false;
  }
  if (e.failuresInRow++ == 0) e.streakStart = now;
  if (e.seed || e.failuresInRow < rules_.evictAfter || now - e.streakStart < rules_.evictSpan) return false;

  // Out of the pool for a back-off that doubles with each eviction.
  auto& ev = evicted_[url];
  ev.times += 1;
  ev.at = now;
  auto backoff = rules_.backoff;
  for (int64_t i = 1; i < ev.times && backoff < rules_.maxBackoff; ++i) backoff *= 2;
  ev.until = now + std::min(backoff, rules_.maxBackoff);
  records_.erase(it);
  if (evicted_.size() > rules_.maxEvicted) {
    auto oldest = std::min_element(evicted_.begin(), evicted_.end(),
                                   [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
    evicted_.erase(oldest);
  }
  return true;
}

bool RelayHistory::KeptOut(const std::string& url, Clock::time_point now) const {
  auto it = evicted_.find(url);
  return it != evicted_.end() && now < it->second.until;
}

std::string RelayHistory::ShareOf(const std::string& url) const {
  auto it = records_.find(url);
  return it == records_.end() ? std::string() : it->second.share;
}

std::vector<PublishTarget> RelayHistory::Order(uint64_t seed, Clock::time_point now) const {
  struct Ranked {
    Clock::duration answerTime;
    bool seed;
    PublishTarget target;
  };
  std::vector<Ranked> first;
  std::vector<PublishTarget> rest, demoted;
  for (const auto& [url, e] : records_) {
    PublishTarget t{url, e.share, e.answered || e.seed};
    const bool recent =
        e.lastAccept && now - *e.lastAccept < rules_.recentAccept && e.failuresInRow < rules_.evictAfter;
    if (e.seed || recent) first.push_back({e.answerTime, e.seed && !recent, std::move(t)});
    else if (e.failuresInRow < rules_.demoteAfter) rest.push_back(std::move(t));
    else demoted.push_back(std::move(t));
  }
  // Recent acceptors, fastest first, then the seeds that have not accepted lately.
  std::stable_sort(first.begin(), first.end(), [](const Ranked& a, const Ranked& b) {
    if (a.seed != b.seed) return !a.seed;
    return a.answerTime < b.answerTime;
  });
  auto g = orderGenerator(seed);
  shuffleInterleaved(rest, g);
  shuffleInterleaved(demoted, g);
  std::vector<PublishTarget> out;
  out.reserve(first.size() + rest.size() + demoted.size());
  for (auto& r : first) out.push_back(std::move(r.target));
  for (auto& t : rest) out.push_back(std::move(t));
  for (auto& t : demoted) out.push_back(std::move(t));
  return out;
}

int64_t RelayHistory::BackingOff(Clock::time_point now) const {
  int64_t n = 0;
  for (const auto& [url, e] : evicted_) n += e.until > now ? 1 : 0;
  return n;
}

size_t RelayHistory::MemoryBytes() const {
  // A map node holds its key and value plus about four words of links.
  constexpr size_t kNode = 4 * sizeof(void*);
  size_t n = 0;
  for (const auto& [url, e] : records_) n += kNode + sizeof(url) + url.capacity() + sizeof(e) + e.share.capacity();
  for (const auto& [url, e] : evicted_) n += kNode + sizeof(url) + url.capacity() + sizeof(e);
  return n;
}

}  // namespace quorvel::service
