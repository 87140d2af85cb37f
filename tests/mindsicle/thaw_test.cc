/*
 * Tests how a decoded Mindsicle becomes a lattice again, both the full lattice::Lattice built by
 * Thaw through a constraint factory and the lattice::Compact built by ThawCompact, and how Freeze
 * turns a lattice back into a document. The helpers decode JSON text, thaw it with a
 * RecordingFactory so tests can see which constraint tags were requested, and list a node's
 * neighbours as ids. The edge tests check both lattice forms against a plain set-based rendering
 * of the linking rule. The last test checks that thawing and then freezing returns the original
 * document text.
 */
#include "mindsicle/mindsicle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "mindsicle/test_constraint.h"

namespace quorvel::mindsicle {
namespace {

using testing::RecordingFactory;

// A decode failure is flagged and gives nullptr. Without a caller's factory, a local one serves
// and its recorded tags are discarded.
std::unique_ptr<lattice::Lattice> thaw(std::string_view doc, RecordingFactory* factory = nullptr) {
  auto m = Decode(doc);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  if (!m) return nullptr;
  RecordingFactory local;
  return m->Thaw((factory ? factory : &local)->Factory());
}

// The neighbour ids come in the lattice's own order, which the edge tests check.
std::vector<uint64_t> neighborIDs(const lattice::Node* n) {
  std::vector<uint64_t> ids;
  for (const lattice::Node* x : n->Neighbors()) ids.push_back(x->ID());
  return ids;
}

// The compact form lists neighbours as uint32 indices, widened here so they compare against the
// same expectations as the full lattice.
std::vector<uint64_t> neighborIDs(const lattice::Compact& c, size_t i) {
  std::vector<uint64_t> ids;
  for (uint32_t x : c.Neighbors(static_cast<uint32_t>(i))) ids.push_back(x);
  return ids;
}

// On any failure the failure is flagged and an empty Compact is returned, so the callers' size
// checks fail instead of crashing.
lattice::Compact thawCompact(std::string_view doc) {
  auto m = Decode(doc);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  if (!m) return {};
  auto c = m->ThawCompact();
  EXPECT_TRUE(c.has_value());
  return c ? std::move(*c) : lattice::Compact();
}

// With no records, whether nodes is absent, empty, or null beside a spore claiming five nodes, the
// lattice is empty and the factory is never called.
TEST(ThawTest, NoRecordsGiveAnEmptyLattice) {
  for (const char* doc : {"{}", R"({"nodes":[]})", R"({"nodes":null,"spore":{"total_nodes":5}})"}) {
    RecordingFactory f;
    auto lat = thaw(doc, &f);
    ASSERT_NE(lat, nullptr);
    EXPECT_EQ(lat->Size(), 0u) << doc;
    EXPECT_TRUE(f.calls.empty()) << doc;
  }
}

// The factory is called once per tag occurrence, repeats included, in record order and then list
// order; a record without constraints gets none.
TEST(ThawTest, FactoryCalledPerTagInRecordOrder) {
  RecordingFactory f;
  auto lat = thaw(R"({"nodes":[{"id":0,"constraints":["w1","punct","w1"]},{"id":1},{"id":2,"constraints":["space"]}]})", &f);
  ASSERT_EQ(lat->Size(), 3u);
  EXPECT_EQ(f.calls, (std::vector<std::string>{"w1", "punct", "w1", "space"}));
  auto cs = lat->Node(0)->Constraints();
  ASSERT_EQ(cs.size(), 3u);
  EXPECT_EQ(cs[1]->Tag(), "punct");
  EXPECT_TRUE(lat->Node(1)->Constraints().empty());
}

// Record ids name nodes, and there are as many nodes as records. Each unordered pair is linked
// once, to both ends, in the order pairs are first met; self links and ids not below the record
// count are dropped. In the last case, {0,1} is met first from record 0, then {1,2} from record 1,
// then {0,2} from the second id-0 record, so node 0 gets [1,2], node 1 gets [0,2] and node 2 gets
// [1,0]. Record 3 names node 2, so node 3 stays bare.
TEST(ThawTest, EdgesOncePerPairInConnectionOrder) {
  struct Case {
    const char* label;
    const char* nodes;  // the "nodes" array
    std::vector<std::vector<uint64_t>> want;
  } cases[] = {
      {"both sides list the link", R"([{"id":0,"neighbors":[1]},{"id":1,"neighbors":[0]}])", {{1}, {0}}},
      {"one side lists the link", R"([{"id":0,"neighbors":[1]},{"id":1}])", {{1}, {0}}},
      {"only the later side lists it", R"([{"id":0},{"id":1,"neighbors":[0]}])", {{1}, {0}}},
      {"self link", R"([{"id":0,"neighbors":[0]},{"id":1}])", {{}, {}}},
      {"ids beyond the records", R"([{"id":0,"neighbors":[2,99,18446744073709551615]},{"id":1,"neighbors":[2]}])", {{}, {}}},
      {"duplicate in one list", R"([{"id":0,"neighbors":[1,1,1]},{"id":1,"neighbors":[0,0]}])", {{1}, {0}}},
      {"order follows records then lists",
       R"([{"id":0,"neighbors":[2,1]},{"id":1,"neighbors":[2,0]},{"id":2,"neighbors":[1,0,3]},{"id":3,"neighbors":[2]}])",
       {{2, 1}, {0, 2}, {0, 1, 3}, {2}}},
      {"record id names the node",
       R"([{"id":1,"neighbors":[2]},{"id":1},{"id":7,"neighbors":[0]}])", {{}, {2}, {1}}},
      {"a node's records apart from each other",
       R"([{"id":0,"neighbors":[1]},{"id":1,"neighbors":[2,0]},{"id":0,"neighbors":[1,2]},{"id":2,"neighbors":[0,1]}])",
       {{1, 2}, {0, 2}, {1, 0}, {}}},
  };
  for (const auto& c : cases) {
    const std::string doc = std::string(R"({"nodes":)") + c.nodes + "}";
    auto lat = thaw(doc);
    ASSERT_NE(lat, nullptr) << c.label;
    ASSERT_EQ(lat->Size(), c.want.size()) << c.label;
    // The compact form thawed straight from the records links alike.
    const lattice::Compact compact = thawCompact(doc);
    ASSERT_EQ(compact.Size(), c.want.size()) << c.label;
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(neighborIDs(lat->Node(i)), c.want[i]) << c.label << ", node " << i;
      EXPECT_EQ(neighborIDs(compact, i), c.want[i]) << c.label << ", compact node " << i;
    }
  }
}

// Edges as the thawing rule states them, kept plainly: a set of met pairs,
// each new pair with both ends present appended to both ends' lists.
std::vector<std::vector<uint64_t>> literalEdges(const std::vector<NodeRecord>& records) {
  // Pairs are keyed as (smaller, larger), so either direction counts as the same link. A pair is
  // marked met even when it is then dropped; that same pair would always be dropped again, so the
  // order of the two checks makes no difference.
  std::vector<std::vector<uint64_t>> lists(records.size());
  std::set<std::pair<uint64_t, uint64_t>> met;
  for (const NodeRecord& r : records) {
    if (!r.Neighbors) continue;
    for (uint64_t nid : *r.Neighbors) {
      if (!met.insert({std::min(r.ID, nid), std::max(r.ID, nid)}).second) continue;
      if (r.ID >= records.size() || nid >= records.size() || r.ID == nid) continue;
      lists[r.ID].push_back(nid);
      lists[nid].push_back(r.ID);
    }
  }
  return lists;
}

// Random documents, dense and sparse, with ids at their positions or not
// (repeated, shuffled, out of range): thawing links exactly what the rule
// says, in its order.
TEST(ThawTest, EdgesAgreeWithTheLiteralRule) {
  // Seed 17 keeps the 60 rounds repeatable. Every third round gives ids equal to positions; the
  // other rounds draw ids from 0 to n+1, so some repeat and some are out of range. Odd rounds give
  // each record up to 3n-1 neighbours and even rounds up to 3, with neighbour ids drawn from 0 to
  // n+2.
  std::mt19937_64 rng(17);
  for (int round = 0; round < 60; ++round) {
    const size_t n = 1 + rng() % 40;
    const bool positional = round % 3 == 0;
    Mindsicle m;
    auto& records = m.Nodes.emplace(n);
    for (size_t i = 0; i < n; ++i) {
      records[i].ID = positional ? i : rng() % (n + 2);
      auto& ids = records[i].Neighbors.emplace();
      const size_t k = rng() % (round % 2 ? 3 * n : 4);
      for (size_t j = 0; j < k; ++j) ids.push_back(rng() % (n + 3));
    }
    RecordingFactory f;
    auto lat = m.Thaw(f.Factory());
    // value() throws if ThawCompact fails, which fails the test.
    const lattice::Compact compact = m.ThawCompact().value();
    const auto want = literalEdges(records);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(neighborIDs(lat->Node(i)), want[i]) << "round " << round << ", node " << i;
      EXPECT_EQ(neighborIDs(compact, i), want[i]) << "round " << round << ", compact node " << i;
    }
  }
}

// The compact form keeps what walking reads: each site's occupant tag (the
// last record for the node that has one), vacant sites, and no more.
TEST(ThawTest, CompactFormHasTheOccupantTags) {
  // The six records give six sites. Node 2 has two occupied records and keeps the later w3 tag.
  // The second id-0 record has no occupant and leaves node 0's w1 in place. Id 9 is past the
  // record count, so nodes 1, 3, 4 and 5 are vacant and w5 is never registered as a tag.
  const char* doc = R"({"nodes":[
      {"id":0,"constraints":["w1"],"occupant":{"type":"w1","value":"a"},"bond_count":1},
      {"id":1,"constraints":["space"]},
      {"id":2,"occupant":{"type":"punct","value":","}},
      {"id":2,"occupant":{"type":"w3","value":"abc"}},
      {"id":0},
      {"id":9,"occupant":{"type":"w5","value":"ignored"}}]})";
  auto lat = thaw(doc);
  const lattice::Compact c = thawCompact(doc);
  ASSERT_EQ(c.Size(), 6u);
  ASSERT_EQ(c.Size(), lat->Size());
  for (uint32_t i = 0; i < c.Size(); ++i) {
    const axiom::Element* occ = lat->Node(i)->OccupantView();
    if (occ == nullptr) {
      EXPECT_EQ(c.TagOf(i), lattice::Compact::kVacant) << "node " << i;
    } else {
      ASSERT_NE(c.TagOf(i), lattice::Compact::kVacant) << "node " << i;
      EXPECT_EQ(c.TagName(c.TagOf(i)), occ->Type()) << "node " << i;
    }
  }
  EXPECT_EQ(c.TagName(c.TagOf(2)), "w3");
  EXPECT_EQ(c.FindTag("w5"), lattice::Compact::kNoSuchTag);
}

// An occupied node's lock-in is rebuilt as bond_count/1, so the stored 1/7 becomes 2/1, and 5/1
// with bond count 0 becomes 0/1. Hexagram bits 0 and 1 are both set for the bonded occupant, while
// bit 1 is clear for the unbonded one.
TEST(ThawTest, OccupantsFromBondCountNotLockIn) {
  auto lat = thaw(R"({"nodes":[
    {"id":0,"constraints":["w1"],"occupant":{"type":"w1","value":"hello"},"bond_count":2,"lock_in":{"num":1,"denom":7}},
    {"id":1,"constraints":["w1"],"occupant":{"type":"w1","value":"x"},"bond_count":0,"lock_in":{"num":5,"denom":1}},
    {"id":2,"constraints":["w1"],"bond_count":4,"lock_in":{"num":3,"denom":1}}
  ]})");
  ASSERT_EQ(lat->Size(), 3u);
  const lattice::Node* a = lat->Node(0);
  ASSERT_NE(a->Occupant(), nullptr);
  EXPECT_EQ(a->Occupant()->Type(), "w1");
  EXPECT_EQ(a->Occupant()->Value(), axiom::ElementValue(std::string("hello")));
  EXPECT_EQ(a->LockIn(), (ratio::Ratio{2, 1}));
  EXPECT_EQ(a->BondCount(), 2);
  EXPECT_EQ(a->Hexagram() & 3, 3);

  const lattice::Node* b = lat->Node(1);
  EXPECT_EQ(b->LockIn(), (ratio::Ratio{0, 1}));
  EXPECT_EQ(b->Hexagram() & 2, 0);

  // A vacant record's bond count and lock-in are not taken.
  const lattice::Node* c = lat->Node(2);
  EXPECT_EQ(c->Occupant(), nullptr);
  EXPECT_EQ(c->BondCount(), 0);
  EXPECT_EQ(c->LockIn(), (ratio::Ratio{0, 0}));
}

// The expected hexagram is the stored value with bits 0-1 and 6-7 dropped, plus bits 0-1 from
// occupancy: 63 on a vacant node gives 60, 195 gives 0, and 40 stays 40. Age 9 reads back as 3.
// Permutation 7, vertex 8 and key 8 read back as 0, while the other projection members are kept.
TEST(ThawTest, AttributesAfterOccupants) {
  struct Case {
    const char* label;
    const char* record;  // members after "id":0,"constraints":["w1"]
    uint8_t hex, age, perm, vertex, key;
    uint16_t path;
  } cases[] = {
      {"hex 63 on a vacant node", R"("hex":63)", 60, 0, 0, 0, 0, 0},
      {"hex bits 6, 7 and 0-1 ignored", R"("hex":195)", 0, 0, 0, 0, 0, 0},
      {"age 9 becomes 3", R"("age":9)", 0, 3, 0, 0, 0, 0},
      {"age kept after the occupant", R"("occupant":{"type":"w1","value":"v"},"bond_count":1,"age":2)", 3, 2, 0, 0, 0, 0},
      {"perm 7 ignored", R"("perm":7)", 0, 0, 0, 0, 0, 0},
      {"perm 5 taken", R"("perm":5)", 0, 0, 5, 0, 0, 0},
      {"vertex 8 ignored, path kept", R"("proj_vertex":8,"proj_key":7,"proj_path":65535)", 0, 0, 0, 0, 7, 65535},
      {"key 8 ignored", R"("proj_vertex":7,"proj_key":8,"proj_path":3)", 0, 0, 0, 7, 0, 3},
      {"outer trigram only", R"("hex":40)", 40, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto lat = thaw(std::string(R"({"nodes":[{"id":0,"constraints":["w1"],)") + c.record + "}]}");
    ASSERT_NE(lat, nullptr) << c.label;
    const lattice::Node* n = lat->Node(0);
    EXPECT_EQ(static_cast<int>(n->Hexagram()), c.hex) << c.label;
    EXPECT_EQ(n->Age(), c.age) << c.label;
    EXPECT_EQ(n->Permutation(), c.perm) << c.label;
    EXPECT_EQ(n->ProjectionVertex(), c.vertex) << c.label;
    EXPECT_EQ(n->ProjectionKey(), c.key) << c.label;
    EXPECT_EQ(n->ProjectionPath(), c.path) << c.label;
    EXPECT_FALSE(n->CrossLayer()) << c.label;
  }
}

// Candidates that the node's constraints do not admit (type w2) are dropped, and an exact repeat
// is kept once, so a, a, w2 a and b give a, b. The second node's 40 admitted candidates are cut to
// the first 32, ending at v31.
TEST(ThawTest, CandidatesFilteredByTheNode) {
  std::string cands;
  for (int i = 0; i < 40; ++i) cands += std::string(i ? "," : "") + R"({"type":"w1","value":"v)" + std::to_string(i) + "\"}";
  auto lat = thaw(std::string(R"({"nodes":[
    {"id":0,"constraints":["w1"],"candidates":[{"type":"w1","value":"a"},{"type":"w1","value":"a"},{"type":"w2","value":"a"},{"type":"w1","value":"b"}]},
    {"id":1,"constraints":["w1"],"candidates":[)") + cands + "]}]}");
  ASSERT_EQ(lat->Size(), 2u);
  auto first = lat->Node(0)->Candidates();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0]->Value(), axiom::ElementValue(std::string("a")));
  EXPECT_EQ(first[1]->Value(), axiom::ElementValue(std::string("b")));
  auto second = lat->Node(1)->Candidates();
  ASSERT_EQ(second.size(), 32u);
  EXPECT_EQ(second[31]->Value(), axiom::ElementValue(std::string("v31")));
}

// Two frozen elements count as the same only when both their type and their value match.
TEST(ThawTest, FrozenElementsCompareByBothStrings) {
  FrozenElement a("w1", "x"), b("w1", "x"), c("w1", "y"), d("w2", "x");
  EXPECT_TRUE(axiom::SameElement(a, b));
  EXPECT_FALSE(axiom::SameElement(a, c));
  EXPECT_FALSE(axiom::SameElement(a, d));
}

}  // namespace
}  // namespace quorvel::mindsicle

namespace quorvel::mindsicle {
namespace {

// Freeze takes the spore and time from the decoded document, so only the node records come from
// the lattice. Comparing the compact text also checks member order and node 0's neighbour order
// [2,1], which is the order its pairs were met.
TEST(FreezeTest, ThawThenFreezeGivesTheDocumentBack) {
  // Records whose stored state agrees with what thawing derives (lock-in
  // bond_count/1 for occupants, 0/0 for vacant nodes, hexagram bits 0-1
  // from occupancy), so the frozen document equals the original.
  const std::string doc =
      R"({"spore":null,"nodes":[)"
      R"({"id":0,"constraints":["w1"],"occupant":{"type":"w1","value":"hi"},"candidates":[{"type":"w1","value":"yo"}],"neighbors":[2,1],"hex":47,"lock_in":{"num":3,"denom":1},"bond_count":3,"perm":2,"proj_vertex":1,"proj_key":2,"proj_path":300,"age":1},)"
      R"({"id":1,"constraints":["punct","space"],"neighbors":[0],"hex":4,"lock_in":{"num":0,"denom":0},"bond_count":0,"perm":0,"proj_vertex":0,"proj_key":0,"proj_path":0,"age":0},)"
      R"({"id":2,"constraints":[],"neighbors":[0],"hex":56,"lock_in":{"num":0,"denom":0},"bond_count":0,"perm":0,"proj_vertex":0,"proj_key":0,"proj_path":0,"age":3}],)"
      R"("version":0,"frozen_at":"2025-01-02T03:04:05Z"})";
  auto m = Decode(doc);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  testing::RecordingFactory f;
  auto lat = m->Thaw(f.Factory());
  Mindsicle frozen = Freeze(*lat, m->Spore, m->FrozenAt);
  std::string out;
  ASSERT_TRUE(frozen.AppendJson(out, false).has_value());
  EXPECT_EQ(out, doc);
}

}  // namespace
}  // namespace quorvel::mindsicle
