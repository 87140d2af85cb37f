/*
 * Checks that a lattice frozen into a Compact keeps node ids, per-node neighbour order and
 * occupant tags, and that Compact::Builder assembles the same form by hand. Tags are interned: one
 * id per distinct occupant type name, kVacant for unoccupied sites and kNoSuchTag for names never
 * seen. Builder entries are one-directional, and each site keeps its own insertion order in the
 * finished Compact.
 */
#include "lattice/compact.h"

#include <gtest/gtest.h>

#include <vector>

#include "lattice/fixtures.h"
#include "lattice/lattice.h"

namespace quorvel::lattice {
namespace {

using testing::E;

// Copies the neighbour range of one site into a vector so EXPECT_EQ can compare and print it.
std::vector<uint32_t> list(const Compact& c, uint32_t id) {
  auto n = c.Neighbors(id);
  return {n.begin(), n.end()};
}

TEST(CompactTest, KeepsIdsTagsAndNeighbourOrder) {
  auto l = New();
  std::vector<Node*> n;
  for (int i = 0; i < 5; ++i) n.push_back(l->AddNode({}));
  n[0]->ForceOccupant(E("w1"), 1);
  n[2]->ForceOccupant(E("space"), 1);
  n[3]->ForceOccupant(E("w1"), 1);
  n[4]->ForceOccupant(E("punct"), 1);
  n[4]->ForceOccupant(E("w2"), 1);  // the current occupant counts
  for (int b : {3, 1, 4, 2}) Lattice::Connect(n[0], n[b]);
  // Node 2 was connected to 0 first in the loop above, so it lists 0 then 1; node 1 keeps only 2
  // once its edge to 0 is removed.
  Lattice::Connect(n[2], n[1]);
  // A removal moves the last neighbour into the freed place: 0 lists 3, 2, 4.
  Lattice::Disconnect(n[0], n[1]);

  const Compact c = Compact::From(*l).value();
  ASSERT_EQ(c.Size(), 5u);
  EXPECT_EQ(list(c, 0), (std::vector<uint32_t>{3, 2, 4}));
  EXPECT_EQ(list(c, 1), (std::vector<uint32_t>{2}));
  EXPECT_EQ(list(c, 2), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(c.Degree(0), 3u);
  EXPECT_EQ(c.Neighbor(0, 1), 2u);
  EXPECT_EQ(c.TagOf(1), Compact::kVacant);
  EXPECT_EQ(c.TagOf(0), c.TagOf(3));  // one id per tag
  EXPECT_EQ(c.TagName(c.TagOf(2)), "space");
  EXPECT_EQ(c.TagName(c.TagOf(4)), "w2");
  EXPECT_EQ(c.FindTag("w1"), c.TagOf(0));
  EXPECT_EQ(c.FindTag("w3"), Compact::kNoSuchTag);
}

TEST(CompactTest, EmptyLatticeAndBuilderOrder) {
  const Compact empty = Compact::From(*New()).value();
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.FindTag("w1"), Compact::kNoSuchTag);

  // Entries of different sites interleaved: each site keeps its own order.
  Compact::Builder b;
  for (int i = 0; i < 3; ++i) b.AddVacantSite();
  b.SetTag(1, "w4");
  // Only the `from` site gets an entry: the pair {2, 1} leaves site 1 listing just 0, while site 2
  // receives 1 and then 0.
  for (auto [from, to] : std::vector<std::pair<uint32_t, uint32_t>>{{2, 1}, {0, 2}, {2, 0}, {0, 1}, {1, 0}}) {
    b.AddNeighbor(from, to);
  }
  std::vector<uint32_t> seen;
  // Before Finish, site 2's entries are visited in reverse of insertion (added 1 then 0, seen 0
  // then 1), while the finished Compact lists them in insertion order.
  b.ForEachNeighbor(2, [&](uint32_t to) { seen.push_back(to); });
  EXPECT_EQ(seen, (std::vector<uint32_t>{0, 1}));  // latest first
  const Compact c = std::move(b).Finish().value();
  EXPECT_EQ(list(c, 0), (std::vector<uint32_t>{2, 1}));
  EXPECT_EQ(list(c, 1), (std::vector<uint32_t>{0}));
  EXPECT_EQ(list(c, 2), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(c.TagName(c.TagOf(1)), "w4");
  EXPECT_EQ(c.TagOf(0), Compact::kVacant);
}

}  // namespace
}  // namespace quorvel::lattice
