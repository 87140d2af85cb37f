/*
 * Exercises the Lattice container: node creation and lookup by id, symmetric neighbour lists,
 * random picks, the vacant-site queries and the Health summary. Connect and Disconnect are static
 * and act on both nodes at once, and NeighborList values are snapshots that later edits leave
 * unchanged. Vacant sites are nodes that have at least one constraint and no occupant. VacantByTag
 * reads a per-tag index that drops stale entries when it meets them, and ReindexVacant or
 * ClearOccupants puts nodes back into it.
 */
#include "lattice/lattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lattice/fixtures.h"

namespace quorvel::lattice {
namespace {

using testing::Any;
using testing::E;

// Copies a neighbour snapshot into a vector for comparison.
std::vector<Node*> list(NeighborList l) { return {l.begin(), l.end()}; }

TEST(LatticeTest, AddNodeAndLookup) {
  auto lat = New();
  EXPECT_EQ(lat->Size(), 0u);
  // An empty lattice answers lookups and random picks with nullptr rather than failing.
  EXPECT_EQ(lat->Node(0), nullptr);
  EXPECT_EQ(lat->RandomNode(), nullptr);
  EXPECT_TRUE(lat->Nodes().empty());

  std::vector<Node*> made;
  for (int i = 0; i < 300; ++i) made.push_back(lat->AddNode({}));  // past the reserved 256
  ASSERT_EQ(lat->Size(), 300u);
  for (size_t i = 0; i < made.size(); ++i) {
    // Ids are handed out from 0 in creation order, so a node's id equals its index in Nodes().
    EXPECT_EQ(made[i]->ID(), i);
    EXPECT_EQ(lat->Node(i), made[i]);
  }
  EXPECT_EQ(lat->Node(lat->Size()), nullptr);
  // Ids far past the end, up to UINT64_MAX, are rejected as well rather than wrapped into range.
  EXPECT_EQ(lat->Node(uint64_t{1} << 63), nullptr);
  EXPECT_EQ(lat->Node(UINT64_MAX), nullptr);
  EXPECT_EQ(lat->Nodes(), made);
}

TEST(LatticeTest, ConnectIsSymmetricAndIdempotent) {
  auto lat = New();
  Node* a = lat->AddNode({});
  Node* b = lat->AddNode({});
  Node* c = lat->AddNode({});
  // Connecting a node to itself is ignored.
  Lattice::Connect(a, a);
  EXPECT_TRUE(a->Neighbors().empty());

  // Three connects of the same pair, in both orders, leave a single entry on each side.
  Lattice::Connect(b, a);
  Lattice::Connect(a, b);
  Lattice::Connect(b, a);
  EXPECT_EQ(list(a->Neighbors()), std::vector<Node*>{b});
  EXPECT_EQ(list(b->Neighbors()), std::vector<Node*>{a});

  Lattice::Connect(a, c);
  EXPECT_EQ(list(a->Neighbors()), (std::vector<Node*>{b, c})) << "connection order";
}

TEST(LatticeTest, DisconnectMovesTheLastIntoTheGap) {
  auto lat = New();
  Node* a = lat->AddNode({});
  Node* b = lat->AddNode({});
  Node* c = lat->AddNode({});
  Node* d = lat->AddNode({});
  Lattice::Connect(a, b);
  Lattice::Connect(a, c);
  Lattice::Connect(a, d);

  Lattice::Disconnect(b, c);  // not adjacent
  Lattice::Disconnect(a, a);
  EXPECT_EQ(list(a->Neighbors()), (std::vector<Node*>{b, c, d}));

  NeighborList before = a->Neighbors();
  // The arguments are in the other order here: a held b, c, d, so removing c moves d into its slot
  // and a lists b, d, while c is left empty.
  Lattice::Disconnect(c, a);
  EXPECT_EQ(list(a->Neighbors()), (std::vector<Node*>{b, d}));
  EXPECT_TRUE(c->Neighbors().empty());
  // A list handed out earlier does not change under its reader.
  EXPECT_EQ(list(before), (std::vector<Node*>{b, c, d}));

  Lattice::Disconnect(a, d);  // the last one
  EXPECT_EQ(list(a->Neighbors()), std::vector<Node*>{b});
  // Removing the last entry just shortens the list, and a new edge is appended at the end.
  Lattice::Connect(a, c);
  EXPECT_EQ(list(a->Neighbors()), (std::vector<Node*>{b, c}));
}

TEST(LatticeTest, NeighborListsSurviveGrowth) {
  auto lat = New();
  Node* hub = lat->AddNode({});
  std::vector<Node*> others;
  std::vector<NeighborList> snapshots;
  for (int i = 0; i < 100; ++i) {
    others.push_back(lat->AddNode({}));
    Lattice::Connect(hub, others.back());
    // Snapshot i is taken after i + 1 connects and must still hold exactly the first i + 1 nodes
    // once the list has grown to 100.
    snapshots.push_back(hub->Neighbors());
  }
  for (size_t i = 0; i < snapshots.size(); ++i) {
    ASSERT_EQ(snapshots[i].size(), i + 1);
    EXPECT_TRUE(std::equal(snapshots[i].begin(), snapshots[i].end(), others.begin())) << i;
  }
}

TEST(LatticeTest, ConnectNewUnsafeMatchesConnect) {
  auto lat = New();
  Node* hub = lat->AddNode({});
  std::vector<Node*> want;
  for (int i = 0; i < 1000; ++i) {
    Node* n = lat->AddNode({});
    // Used only with a node just created and not yet connected; the result must match what Connect
    // gives.
    Lattice::ConnectNewUnsafe(hub, n);
    want.push_back(n);
    ASSERT_EQ(list(n->Neighbors()), std::vector<Node*>{hub});
  }
  EXPECT_EQ(list(hub->Neighbors()), want);
  // Connect sees the edge that ConnectNewUnsafe made, so the hub keeps 1000 entries.
  Lattice::Connect(want[5], hub);  // already there
  EXPECT_EQ(hub->Neighbors().size(), 1000u);
}

TEST(LatticeTest, RandomPicksWithOneChoice) {
  auto lat = New();
  Node* only = lat->AddNode({});
  // A node without neighbours gives nullptr.
  EXPECT_EQ(RandomNeighbor(only), nullptr) << "isolated";
  EXPECT_EQ(lat->RandomNode(), only);
  Node* other = lat->AddNode({});
  Lattice::Connect(only, other);
  EXPECT_EQ(RandomNeighbor(only), other);
  EXPECT_EQ(RandomNeighbor(other), only);

  // Every pick lands inside the graph.
  for (int i = 0; i < 50; ++i) lat->AddNode({});
  std::vector<Node*> nodes = lat->Nodes();
  std::set<Node*> all(nodes.begin(), nodes.end());
  for (int i = 0; i < 200; ++i) EXPECT_TRUE(all.contains(lat->RandomNode()));
}

TEST(LatticeTest, VacantSites) {
  auto lat = New();
  Node* bare = lat->AddNode({});
  Node* a = lat->AddNode({Any("w1")});
  Node* b = lat->AddNode({Any("w2"), Any("w1")});
  Node* c = lat->AddNode({Any("w1")});
  (void)bare;
  // bare has no constraints and so is no vacant site; results come in id order.
  EXPECT_EQ(lat->VacantSites(), (std::vector<Node*>{a, b, c}));
  b->ForceOccupant(E("w2"), 1);
  EXPECT_EQ(lat->VacantSites(), (std::vector<Node*>{a, c}));
}

TEST(LatticeTest, HealthOfAnEmptyLattice) {
  auto lat = New();
  Health h = lat->Health();
  EXPECT_EQ(h.NodeCount, 0);
  EXPECT_EQ(h.Occupied, 0);
  EXPECT_EQ(h.Vacant, 0);
  EXPECT_EQ(h.Ambiguous, 0);
  EXPECT_EQ(h.AccretionReady, 0);
  EXPECT_EQ(h.DissolveSoft, 0);
  // With no nodes every ratio is 0/0, unlike the 0/1 occupancy of a lattice that has nodes but no
  // occupant.
  EXPECT_EQ(h.AvgLockIn, (ratio::Ratio{0, 0}));
  EXPECT_EQ(h.MaxLockIn, (ratio::Ratio{0, 0}));
  EXPECT_EQ(h.OccupancyRate, (ratio::Ratio{0, 0}));
}

TEST(LatticeTest, Health) {
  auto lat = New();
  Node* half = lat->AddNode({std::make_shared<testing::LayerConstraint>(false)});
  Node* one = lat->AddNode({Any()});
  Node* three = lat->AddNode({Any(), Any(), Any()});
  Node* energetic = lat->AddNode({Any()});
  Node* plain = lat->AddNode({Any()});
  Node* bare = lat->AddNode({});
  ASSERT_TRUE(half->Bond(std::make_shared<testing::LayerElem>()));  // cross-layer: 1/2
  ASSERT_TRUE(one->Bond(E("w1")));
  ASSERT_TRUE(three->Bond(E("w1")));
  energetic->SetEnergy(true);
  bare->SetEnergy(true);  // no constraints: no vacant site, so not accretion-ready
  plain->AddCandidate(E("w1", "a"));
  plain->AddCandidate(E("w1", "b"));
  three->AddCandidate(E("w1", "a"));
  three->AddCandidate(E("w1", "b"));

  // Worked counts: half, one and three are occupied; energetic and plain are vacant, since bare
  // has no constraints; only energetic is vacant with energy, so one node is accretion-ready;
  // plain and three each hold two candidates, so two are ambiguous; occupancy is 3 of 6 nodes, or
  // 1/2.
  Health h = lat->Health();
  EXPECT_EQ(h.NodeCount, 6);
  EXPECT_EQ(h.Occupied, 3);
  EXPECT_EQ(h.Vacant, 2);
  EXPECT_EQ(h.AccretionReady, 1);
  EXPECT_EQ(h.Ambiguous, 2);
  EXPECT_EQ(h.DissolveSoft, 1) << "only the 1/2 lock-in";
  EXPECT_EQ(h.AvgLockIn, (ratio::Ratio{3, 2})) << "(1/2 + 1 + 3) / 3";
  // three bonded against three constraints and has the largest lock-in, 3/1.
  EXPECT_EQ(h.MaxLockIn, (ratio::Ratio{3, 1}));
  EXPECT_EQ(h.OccupancyRate, (ratio::Ratio{1, 2}));
}

TEST(LatticeTest, HealthOccupancyRate) {
  auto lat = New();
  for (int i = 0; i < 4; ++i) lat->AddNode({Any()});
  EXPECT_EQ(lat->Health().OccupancyRate, ratio::Zero) << "nothing occupied gives 0/1";
  lat->Node(2)->ForceOccupant(E("w1"), 1);
  Health h = lat->Health();
  // One of four nodes is occupied, giving 1/4, and its forced lock-in of 1 is also the average.
  EXPECT_EQ(h.OccupancyRate, (ratio::Ratio{1, 4}));
  EXPECT_EQ(h.AvgLockIn, ratio::One);
  EXPECT_EQ(h.DissolveSoft, 0);
}

TEST(LatticeTest, VacantByTag) {
  auto lat = New();
  Node* a = lat->AddNode({Any("w1")});
  Node* b = lat->AddNode({Any("w1"), Any("w1")});
  lat->AddNode({Any("w2")});
  EXPECT_EQ(lat->VacantByTag("never-seen"), nullptr);
  Node* got = lat->VacantByTag("w1");
  EXPECT_TRUE(got == a || got == b);

  a->ForceOccupant(E("w1"), 1);
  EXPECT_EQ(lat->VacantByTag("w1"), b) << "the stale entry is skipped";
  b->ForceOccupant(E("w1"), 1);
  // With both nodes occupied, nothing vacant is left under w1.
  EXPECT_EQ(lat->VacantByTag("w1"), nullptr);

  // Pruned entries are gone: a node that becomes vacant again is found only
  // after it is indexed again.
  b->Dissolve();
  EXPECT_EQ(lat->VacantByTag("w1"), nullptr);
  lat->ReindexVacant(b);
  EXPECT_EQ(lat->VacantByTag("w1"), b);
}

TEST(LatticeTest, ClearOccupants) {
  auto lat = New();
  Node* a = lat->AddNode({Any("w1")});
  Node* b = lat->AddNode({Any("w2")});
  Node* bare = lat->AddNode({});
  Lattice::Connect(a, b);
  a->SetEnergy(true);
  a->SetProjection(1, 2, 3);
  ASSERT_TRUE(a->Bond(E("w1")));
  a->IncrementAge();
  ASSERT_TRUE(b->Bond(E("w2")));
  a->AddCandidate(E("w1", "c"));
  bare->ForceOccupant(E("w3"), 4);
  EXPECT_EQ(lat->VacantByTag("w1"), nullptr);  // prunes a's entry

  lat->ClearOccupants();
  // bare loses its occupant as well but, having no constraints, is still no vacant site.
  EXPECT_EQ(lat->VacantSites(), (std::vector<Node*>{a, b}));
  EXPECT_FALSE(bare->Occupied());
  EXPECT_EQ(a->LockIn(), ratio::Zero);
  EXPECT_EQ(a->BondCount(), 0);
  EXPECT_EQ(a->Age(), 0);
  EXPECT_TRUE(a->Candidates().empty());
  // Edges survive the clearing, and so does the projection path checked below.
  EXPECT_EQ(list(a->Neighbors()), std::vector<Node*>{b});
  EXPECT_EQ(int(a->Hexagram()), 0b000111) << "the state byte is left as it was";
  EXPECT_EQ(a->ProjectionPath(), 3);
  EXPECT_EQ(lat->VacantByTag("w1"), a) << "the index is rebuilt";
}

}  // namespace
}  // namespace quorvel::lattice
