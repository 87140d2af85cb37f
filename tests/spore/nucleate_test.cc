/*
 * Checks how a Spore grows a lattice from its type signature. Nucleate gives each tag a run of
 * consecutive node ids, in byte order of the tags, sized from that tag's share of the target.
 * NucleateGrammar also adds bridges between groups that a neighbour rule allows, with bridge
 * positions drawn from a seeded generator. The helpers reduce a lattice to comparable values: each
 * node's first constraint tag, and its undirected edges as sorted id pairs. Expected edge sets are
 * built as one ring per group plus the bridges a case lists, so each test compares whole edge
 * sets.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mindsicle/test_constraint.h"
#include "spore/spore.h"

namespace quorvel::spore {
namespace {

using Factory = mindsicle::testing::RecordingFactory;

// Builds a spore whose only set member is the type signature, which is all the nucleation tests
// vary.
Spore sporeOf(std::vector<TagCount> sig) {
  Spore s;
  s.TypeSignature = std::move(sig);
  return s;
}

// Reads the tag of each node's first constraint in the order Nodes() yields; at(0) throws if a
// node has no constraints.
std::vector<std::string> tagsByNode(const lattice::Lattice& lat) {
  std::vector<std::string> out;
  for (const lattice::Node* n : lat.Nodes()) out.emplace_back(n->Constraints().at(0)->Tag());
  return out;
}

// Every edge once, as (smaller id, larger id), sorted.
std::vector<std::pair<uint64_t, uint64_t>> edges(const lattice::Lattice& lat) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const lattice::Node* n : lat.Nodes()) {
    for (const lattice::Node* m : n->Neighbors()) {
      // Keeping only pairs whose first id is smaller records a link seen from both of its ends
      // just once.
      if (n->ID() < m->ID()) out.emplace_back(n->ID(), m->ID());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Expected ring edges for a group of m nodes with consecutive ids from first: none for m of 0 or
// 1, a single edge for 2, and for 3 or more a path closed back to first, so ring(3, 4) gives
// (3,4), (4,5), (5,6) and (3,6).
std::vector<std::pair<uint64_t, uint64_t>> ring(uint64_t first, uint64_t m) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  if (m == 2) out.emplace_back(first, first + 1);
  if (m >= 3) {
    for (uint64_t i = 0; i + 1 < m; ++i) out.emplace_back(first + i, first + i + 1);
    out.emplace_back(first, first + m - 1);
  }
  return out;
}

TEST(NucleateTest, SiteAllocation) {
  struct Case {
    const char* label;
    std::vector<TagCount> sig;
    int64_t target;
    std::vector<std::string> wantTags;  // one per node, in id order
  } cases[] = {
      {"shares in byte order", {{"w1", 6}, {"punct", 4}}, 10,
       {"punct", "punct", "punct", "punct", "w1", "w1", "w1", "w1", "w1", "w1"}},
      {"room runs out", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}, 3, {"a", "b", "c"}},
      {"truncated share still gets one", {{"a", 1}, {"b", 100}}, 10, {"a", "b", "b", "b", "b", "b", "b", "b", "b", "b"}},
      {"zero target", {{"a", 1}}, 0, {}},
      {"negative target", {{"a", 1}}, -5, {}},
      {"empty signature", {}, 10, {}},
      {"counts add up to zero", {{"a", 0}, {"b", 0}}, 10, {}},
      {"counts add up below zero", {{"a", 2}, {"b", -3}}, 10, {}},
      {"negative count gets one site", {{"a", -1}, {"b", 3}}, 4, {"a", "b", "b", "b"}},
      // Counts that cancel out: a takes the whole budget, and b's share of
      // about 2^63 must not wrap past the room check when added to it.
      {"share near the int64 limit", {{"a", 1}, {"b", 144115188075855871}, {"c", -144115188075855871}}, 64,
       std::vector<std::string>(64, "a")},
  };
  // A fresh recording factory per case keeps its calls list to this lattice's tags. In the
  // truncated case a's share of 10 sites rounds down to zero yet still yields one site, and b
  // fills the remaining 9.
  for (const auto& c : cases) {
    Factory f;
    auto lat = sporeOf(c.sig).Nucleate(c.target, f.Factory());
    EXPECT_EQ(tagsByNode(*lat), c.wantTags) << c.label;
    EXPECT_EQ(f.calls, c.wantTags) << c.label << ": one factory call per node";
    // Bit value 4 of a hexagram is the inner trigram's energy line, so every nucleated node is
    // expected to start with it set.
    for (const lattice::Node* n : lat->Nodes()) EXPECT_TRUE(n->Hexagram() & 4) << c.label << " node " << n->ID();
  }
  Factory f;
  // Spore{} leaves the optional signature disengaged, which must also give an empty lattice rather
  // than fail.
  EXPECT_EQ(Spore{}.Nucleate(10, f.Factory())->Size(), 0u);  // absent type signature
}

TEST(NucleateTest, RingsAndEvenBridges) {
  struct Case {
    const char* label;
    std::vector<TagCount> sig;
    int64_t target;
    std::vector<std::pair<uint64_t, uint64_t>> bridges;
  } cases[] = {
      // 7 and 9 nodes: step 2 over the smaller size.
      {"7 and 9", {{"x", 7}, {"y", 9}}, 16, {{0, 7}, {2, 9}, {4, 11}, {6, 13}}},
      // 2 and 5 nodes: step 1.
      {"2 and 5", {{"p", 2}, {"q", 5}}, 7, {{0, 2}, {1, 3}}},
      // one-node group: no ring edge, bridged at position 0.
      {"1 and 4", {{"a", 1}, {"b", 4}}, 5, {{0, 1}}},
  };
  // In the 7 and 9 case x holds ids 0-6 and y holds 7-15, and bridges join the same position in
  // both groups at 0, 2, 4 and 6, giving (0,7) through (6,13).
  for (const auto& c : cases) {
    Factory f;
    auto lat = sporeOf(c.sig).Nucleate(c.target, f.Factory());
    std::vector<std::pair<uint64_t, uint64_t>> want;
    uint64_t first = 0;
    // Groups take ids in sorted tag order, so walking the sorted tags and counting each tag's
    // nodes gives every group's first id and size; only the bridges come from the case.
    for (const std::string& tag : sortedTagCountTags(sporeOf(c.sig).TypeSignature)) {
      uint64_t m = 0;
      // The bool comparison adds 1 for each node carrying this tag.
      for (const std::string& t : tagsByNode(*lat)) m += t == tag;
      auto r = ring(first, m);
      want.insert(want.end(), r.begin(), r.end());
      first += m;
    }
    want.insert(want.end(), c.bridges.begin(), c.bridges.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(edges(*lat), want) << c.label;
  }
  // Three groups: every pair is bridged.
  Factory f;
  // Three one-node groups have no ring edges, so every edge here is a bridge.
  auto lat = sporeOf({{"a", 1}, {"b", 1}, {"c", 1}}).Nucleate(3, f.Factory());
  EXPECT_EQ(edges(*lat), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 1}, {0, 2}, {1, 2}}));
}

// Fills the seed byte by byte from ASCII text, which needs the text to be at least seed.size()
// bytes long.
ChaCha8Rand::Seed sampleSeed() {
  ChaCha8Rand::Seed seed;
  const std::string_view text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123456";
  for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(text[i]);
  return seed;
}

TEST(NucleateGrammarTest, BridgesDrawnFromTheSeededGenerator) {
  // Groups a (0-2), b (3-8), c (9-17); a and c may not neighbour. The bridge
  // positions follow from the published first outputs of the sample seed:
  // draw(3), draw(6) for a-b, then two draw(6), draw(9) pairs for b-c.
  Spore s = sporeOf({{"a", 3}, {"b", 6}, {"c", 9}});
  std::vector<std::pair<std::string, std::string>> asked;
  // Records every query and refuses only an a-c pairing, in either order.
  NeighborRule rule = [&](std::string_view x, std::string_view y) {
    asked.emplace_back(x, y);
    return !((x == "a" && y == "c") || (x == "c" && y == "a"));
  };
  Factory f;
  auto lat = s.NucleateGrammar(18, rule, sampleSeed(), f.Factory());
  std::vector<std::pair<uint64_t, uint64_t>> want = ring(0, 3);
  for (auto r : {ring(3, 6), ring(9, 9)}) want.insert(want.end(), r.begin(), r.end());
  // (2,3) joins a and b, (6,13) and (7,9) join b and c, and no a-c bridge appears because the rule
  // refused both orders.
  want.insert(want.end(), {{2, 3}, {6, 13}, {7, 9}});
  std::sort(want.begin(), want.end());
  EXPECT_EQ(edges(*lat), want);
  // The reverse order is asked only when the first answer is no.
  EXPECT_EQ(asked, (std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"a", "c"}, {"c", "a"}, {"b", "c"}}));
}

TEST(NucleateGrammarTest, RuleAndSeedDecide) {
  Spore s = sporeOf({{"w1", 30}, {"w2", 20}, {"punct", 10}});
  Factory f;
  // A rule that refuses everything leaves only the rings; groups sort as punct (0-9), w1 (10-39)
  // and w2 (40-59).
  auto never = s.NucleateGrammar(60, [](std::string_view, std::string_view) { return false; }, sampleSeed(), f.Factory());
  std::vector<std::pair<uint64_t, uint64_t>> rings = ring(0, 10);
  for (auto r : {ring(10, 30), ring(40, 20)}) rings.insert(rings.end(), r.begin(), r.end());
  std::sort(rings.begin(), rings.end());
  EXPECT_EQ(edges(*never), rings);

  auto always = [](std::string_view, std::string_view) { return true; };
  // Two runs from the same seed must agree edge for edge, while a different seed must change at
  // least one bridge.
  auto first = s.NucleateGrammar(60, always, sampleSeed(), f.Factory());
  auto second = s.NucleateGrammar(60, always, sampleSeed(), f.Factory());
  EXPECT_EQ(edges(*first), edges(*second));
  EXPECT_GT(edges(*first).size(), rings.size());
  ChaCha8Rand::Seed other{};
  auto third = s.NucleateGrammar(60, always, other, f.Factory());
  EXPECT_NE(edges(*first), edges(*third));
}

}  // namespace
}  // namespace quorvel::spore
