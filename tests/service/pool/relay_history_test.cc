#include "service/pool/relay_history.h"

#include <gtest/gtest.h>

#include <set>

#include "service/pool/relay_pool.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> urlsOf(const std::vector<PublishTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.url);
  return out;
}

size_t positionOf(const std::vector<PublishTarget>& targets, const std::string& url) {
  for (size_t i = 0; i < targets.size(); ++i)
    if (targets[i].url == url) return i;
  return targets.size();
}

// Seeds and recent acceptors come first (acceptors fastest first), then the
// strangers' relays that have not failed, last the ones whose last attempt
// failed; the middle changes from verdict to verdict.
TEST(RelayHistoryTest, OrderPutsTheTrustedFirstAndTheFailingLast) {
  RelayHistory h;
  const auto t0 = Clock::time_point{} + 1h;
  h.Add("wss://seed", "", true);
  for (int i = 0; i < 40; ++i) h.Add("wss://stranger" + std::to_string(i), "author-a", false);
  h.Add("wss://fast", "author-b", false);
  h.Add("wss://slow", "author-c", false);
  h.Add("wss://failing", "author-d", false);
  h.Add("wss://stale", "author-e", false);
  h.Record("wss://slow", RelayOutcome::Accepted, 900ms, t0);
  h.Record("wss://fast", RelayOutcome::Accepted, 50ms, t0);
  h.Record("wss://failing", RelayOutcome::Failed, 3s, t0);
  h.Record("wss://stale", RelayOutcome::Accepted, 10ms, t0 - 2h);  // accepted, but long ago

  std::set<std::vector<std::string>> middles;
  for (uint64_t seed = 0; seed < 8; ++seed) {
    auto order = h.Order(seed, t0 + 1s);
    ASSERT_EQ(order.size(), 45u);
    EXPECT_EQ((std::vector<std::string>{order[0].url, order[1].url, order[2].url}),
              (std::vector<std::string>{"wss://fast", "wss://slow", "wss://seed"}))
        << "seed " << seed;
    EXPECT_EQ(order.back().url, "wss://failing") << "seed " << seed;
    // One author's forty relays do not all come before another's one.
    EXPECT_LE(positionOf(order, "wss://stale"), 4u) << "seed " << seed;
    EXPECT_TRUE(order[0].known && order[2].known) << "seed " << seed;
    auto all = urlsOf(order);
    middles.insert(std::vector<std::string>(all.begin() + 3, all.end() - 1));
  }
  EXPECT_GT(middles.size(), 4u) << "the order of strangers' relays does not change between verdicts";
  EXPECT_EQ(urlsOf(h.Order(7, t0)), urlsOf(h.Order(7, t0))) << "one seed, one order";
}

// A relay leaves only after enough failures in a row over a long enough
// stretch; an answer ends the streak; seeds stay; the back-off doubles.
TEST(RelayHistoryTest, EvictionNeedsAStreakOverTime) {
  HistoryRules rules;
  rules.evictAfter = 3;
  rules.evictSpan = 60s;
  rules.backoff = 10min;
  const auto t0 = Clock::time_point{} + 1h;
  struct Case {
    const char* label;
    std::vector<std::pair<RelayOutcome, Clock::duration>> outcomes;  // at t0 + offset
    bool seed;
    bool evicted;
  };
  using enum RelayOutcome;
  const Case cases[] = {
      {"three failures over a minute", {{Failed, 0s}, {Failed, 30s}, {Failed, 60s}}, false, true},
      {"three failures within seconds", {{Failed, 0s}, {Failed, 1s}, {Failed, 2s}}, false, false},
      {"streak broken by an answer", {{Failed, 0s}, {Failed, 30s}, {Rejected, 40s}, {Failed, 70s}}, false, false},
      {"a seed is never evicted", {{Failed, 0s}, {Failed, 30s}, {Failed, 60s}, {Failed, 90s}}, true, false},
  };
  for (const auto& c : cases) {
    RelayHistory h(rules);
    h.Add("wss://r", "a", c.seed);
    bool evicted = false;
    for (auto [outcome, at] : c.outcomes) evicted = h.Record("wss://r", outcome, 1s, t0 + at) || evicted;
    EXPECT_EQ(evicted, c.evicted) << c.label;
    EXPECT_EQ(h.Order(1, t0 + 2min).empty(), c.evicted) << c.label;
    EXPECT_EQ(h.KeptOut("wss://r", t0 + 2min), c.evicted) << c.label;
  }

  RelayHistory h(rules);
  auto evict = [&](Clock::time_point at) {
    h.Add("wss://r", "a", false);
    bool out = false;
    for (int i = 0; i < 3; ++i) out = h.Record("wss://r", Failed, 1s, at + i * 30s);
    return out;
  };
  ASSERT_TRUE(evict(t0));
  EXPECT_TRUE(h.KeptOut("wss://r", t0 + 60s + 9min));
  EXPECT_FALSE(h.KeptOut("wss://r", t0 + 60s + 10min));
  ASSERT_TRUE(evict(t0 + 1h));
  EXPECT_TRUE(h.KeptOut("wss://r", t0 + 1h + 60s + 19min)) << "a second eviction did not double the back-off";
  EXPECT_FALSE(h.KeptOut("wss://r", t0 + 1h + 60s + 20min));
}

// The pool keeps the history: an evicted relay leaves the pool and frees its
// host's share, a relay list brings it back only after the back-off, and a
// relay list's author is the relay's share.
TEST(RelayHistoryTest, PoolEvictsAndReadmitsAfterTheBackoff) {
  auto now = Clock::time_point{} + 1h;
  PoolRules rules;
  rules.perHost = 1;
  rules.history.evictAfter = 1;
  rules.history.evictSpan = 0s;
  rules.history.backoff = 5min;
  rules.now = [&] { return now; };
  std::vector<std::string_view> seeds = {"wss://seed.example"};
  auto pool = NewRelayPool(seeds, 10, rules);
  nostr::Event list;
  list.Kind = 10002;
  list.Pubkey = std::string(64, 'a');
  list.Tags = nostr::Tags{{"r", "wss://relay.example"}};
  ASSERT_EQ(pool->Ingest(list).added, 1);
  auto order = pool->PublishOrder(1);
  ASSERT_EQ(order.size(), 2u);
  EXPECT_EQ(order[0].url, "wss://seed.example");
  EXPECT_EQ(order[0].share, "");
  EXPECT_EQ(order[1].share, list.Pubkey);

  pool->Record("wss://seed.example", RelayOutcome::Failed, 1s);
  pool->Record("wss://relay.example", RelayOutcome::Failed, 1s);
  EXPECT_EQ(pool->URLs(), std::vector<std::string>{"wss://seed.example"});
  now += 4min;
  EXPECT_EQ(pool->Ingest(list).added, 0);
  now += 2min;
  auto back = pool->Ingest(list);
  EXPECT_EQ(back.added, 1) << "the host's share was not given back, or the back-off never ends";
  EXPECT_EQ(pool->Size(), 2);
}

}  // namespace
}  // namespace quorvel::service
