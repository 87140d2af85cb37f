/*
 * Tests how a lattice Node bonds an element and how it lets it go. The cases cover the Admits and
 * Bond checks, cross-layer lock-in, taking a permutation or projection from the element, and
 * contextual constraints that see neighbour occupants. Dissolve, Collapse over candidates,
 * ContextualLockIn and the per-bit neighbour majority in NeighborStates are tested too. The
 * expected hexagrams fit this layout: bit 0 is the bonding line, bit 1 the constraint line, bit 2
 * energy, and bits 3 to 5 the outer trigram.
 */
#include "lattice/node.h"

#include <gtest/gtest.h>

#include "lattice/fixtures.h"
#include "lattice/lattice.h"

namespace quorvel::lattice {
namespace {

using testing::Any;
using testing::E;
using testing::Never;
using testing::Only;

TEST(BondTest, Admits) {
  Node none(0, {});
  EXPECT_FALSE(none.Admits(*E("w1"))) << "no constraints";
  EXPECT_FALSE(none.AdmitsUnsafe(*E("w1")));

  Node n(1, {Any(), Only("w1")});
  EXPECT_TRUE(n.Admits(*E("w1")));
  EXPECT_FALSE(n.Admits(*E("w2")));
  n.ForceOccupant(E("w1"), 1);
  EXPECT_FALSE(n.Admits(*E("w1"))) << "occupied";

  // Only the plain test: a contextual constraint that would refuse in context
  // does not matter here.
  Node c(2, {std::make_shared<testing::ContextConstraint>(false)});
  EXPECT_TRUE(c.Admits(*E("w1")));
}

TEST(BondTest, PlainBond) {
  Node n(0, {Any(), Any(), Any()});
  n.SetEnergy(true);
  n.SetOuterTrigram(2);
  n.RestoreAge(2);
  n.AddCandidate(E("w1", "cand"));
  auto e = E("w1");
  // 0b010111 is outer trigram 2 in bits 3 to 5, energy in bit 2, and the constraint and bonding
  // lines in bits 1 and 0. Bond also resets the age to 0.
  ASSERT_TRUE(n.Bond(e));
  EXPECT_EQ(n.Occupant(), e);
  EXPECT_EQ(n.BondCount(), 3);
  EXPECT_EQ(n.LockIn(), (ratio::Ratio{3, 1}));
  EXPECT_FALSE(n.CrossLayer());
  EXPECT_EQ(n.Age(), 0);
  EXPECT_EQ(int(n.Hexagram()), 0b010111) << "lines set, energy and outer kept";
  EXPECT_EQ(n.Candidates().size(), 1u) << "candidates untouched";
}

TEST(BondTest, RefusalsChangeNothing) {
  // Occupied node.
  Node occ(0, {Any()});
  auto first = E("w1", "first");
  occ.ForceOccupant(first, 1);
  occ.RestoreAge(2);
  EXPECT_FALSE(occ.Bond(E("w1", "second")));
  EXPECT_EQ(occ.Occupant(), first);
  EXPECT_EQ(occ.Age(), 2);

  // Second of three constraints refuses.
  auto third = std::make_shared<testing::TagConstraint>("w1", "*");
  // Never refuses, and third must never be called, so Bond stops at the first refusal and changes
  // no state.
  Node n(1, {Any(), Never(), third});
  n.RestoreAge(1);
  EXPECT_FALSE(n.Bond(E("w1")));
  EXPECT_FALSE(n.Occupied());
  EXPECT_EQ(n.LockIn(), (ratio::Ratio{0, 0}));
  EXPECT_EQ(n.Age(), 1);
  EXPECT_EQ(int(n.Hexagram()), 0);
  EXPECT_EQ(third->calls, 0) << "the first refusal ends the bond";
}

TEST(BondTest, NodeWithoutConstraintsBondsAnything) {
  Node n(0, {});
  EXPECT_FALSE(n.Admits(*E("w9")));
  ASSERT_TRUE(n.Bond(E("w9")));
  EXPECT_EQ(n.BondCount(), 0);
  EXPECT_EQ(n.LockIn(), ratio::Zero);
  EXPECT_EQ(int(n.Hexagram()), 1) << "bonding line set, constraint line clear";
}

TEST(BondTest, CrossLayerBond) {
  struct Case {
    const char* label;
    std::vector<axiom::ConstraintPtr> constraints;
    axiom::ElementPtr e;
    bool crossLayer;
    ratio::Ratio lockIn;
  } cases[] = {
      {"3 constraints, one misaligned",
       {Any(), std::make_shared<testing::LayerConstraint>(false), Any()},
       std::make_shared<testing::LayerElem>(), true, {3, 2}},
      {"2 constraints, one misaligned",
       {std::make_shared<testing::LayerConstraint>(false), Any()},
       std::make_shared<testing::LayerElem>(), true, {1, 1}},
      {"1 constraint, misaligned",
       {std::make_shared<testing::LayerConstraint>(false)},
       std::make_shared<testing::LayerElem>(), true, {1, 2}},
      {"aligned", {std::make_shared<testing::LayerConstraint>(true), Any()},
       std::make_shared<testing::LayerElem>(), false, {2, 1}},
      {"plain element is never misaligned", {std::make_shared<testing::LayerConstraint>(false)}, E("w1"), false,
       {1, 1}},
  };
  for (auto& c : cases) {
    Node n(0, c.constraints);
    ASSERT_TRUE(n.Bond(c.e)) << c.label;
    EXPECT_EQ(n.BondCount(), static_cast<int64_t>(c.constraints.size())) << c.label;
    EXPECT_EQ(n.CrossLayer(), c.crossLayer) << c.label;
    EXPECT_EQ(n.LockIn(), c.lockIn) << c.label;
  }
}

TEST(BondTest, PermutedAndProjectedElements) {
  struct Case {
    const char* label;
    axiom::ElementPtr e;
    uint8_t perm, key, vertex;
    uint16_t path;
  } cases[] = {
      // Before each bond the node holds perm 1, key 6, vertex 5, path 99.
      {"permutation 4", std::make_shared<testing::PermElem>(4), 4, 6, 5, 99},
      {"permutation 6 is ignored", std::make_shared<testing::PermElem>(6), 1, 6, 5, 99},
      {"projection key 7", std::make_shared<testing::ProjElem>(7, 2, 257), 3, 7, 2, 257},
      {"projection key 9", std::make_shared<testing::ProjElem>(9, 2, 257), 0, 6, 2, 257},
      {"projection vertex 8", std::make_shared<testing::ProjElem>(1, 8, 3), 3, 1, 5, 3},
      {"projection overrides permutation", std::make_shared<testing::PermProjElem>(5, 2), 2, 2, 1, 1},
      {"plain element", E("w1"), 1, 6, 5, 99},
  };
  for (const auto& c : cases) {
    Node n(0, {Any()});
    n.SetPermutation(1);
    n.SetProjection(5, 6, 99);
    ASSERT_TRUE(n.Bond(c.e)) << c.label;
    EXPECT_EQ(n.Permutation(), c.perm) << c.label;
    EXPECT_EQ(n.ProjectionKey(), c.key) << c.label;
    EXPECT_EQ(n.ProjectionVertex(), c.vertex) << c.label;
    EXPECT_EQ(n.ProjectionPath(), c.path) << c.label;
  }
}

TEST(BondTest, ContextualConstraintSeesNeighbourOccupants) {
  auto lat = New();
  auto ctx = std::make_shared<testing::ContextConstraint>(true);
  Node* n = lat->AddNode({Any(), ctx});
  Node* a = lat->AddNode({Any()});
  Node* b = lat->AddNode({Any()});
  Node* c = lat->AddNode({Any()});
  Lattice::Connect(n, a);
  Lattice::Connect(n, b);
  Lattice::Connect(n, c);

  // All vacant: one empty entry per neighbour.
  {
    // The probe is joined only to a and b, so the context constraint sees exactly two entries,
    // both null because neither is occupied.
    Node* probe = lat->AddNode({ctx});
    Lattice::Connect(probe, a);
    Lattice::Connect(probe, b);
    ASSERT_TRUE(probe->Bond(E("w1")));
    ASSERT_EQ(ctx->seen.size(), 2u);
    EXPECT_EQ(ctx->seen[0], nullptr);
    EXPECT_EQ(ctx->seen[1], nullptr);
  }

  auto eb = E("w2");
  b->ForceOccupant(eb, 1);
  ASSERT_TRUE(n->Bond(E("w1")));
  // n's neighbours in connection order: a, b, c (the probe is not one).
  ASSERT_EQ(ctx->seen.size(), 3u);
  EXPECT_EQ(ctx->seen[0], nullptr);
  EXPECT_EQ(ctx->seen[1], eb);
  EXPECT_EQ(ctx->seen[2], nullptr);
}

TEST(BondTest, ContextualRefusalAndBondUnsafe) {
  auto refuse = std::make_shared<testing::ContextConstraint>(false);
  Node n(0, {refuse});
  // Bond asks the contextual test once, and it refuses.
  EXPECT_FALSE(n.Bond(E("w1")));
  EXPECT_FALSE(n.Occupied());
  EXPECT_EQ(refuse->contextCalls, 1);

  Node u(1, {refuse});
  // BondUnsafe skips the contextual test, so contextCalls stays at 1.
  EXPECT_TRUE(u.BondUnsafe(E("w1"))) << "BondUnsafe asks only the plain test";
  EXPECT_EQ(refuse->contextCalls, 1);
  EXPECT_EQ(u.BondCount(), 1);

  // A failing plain test is asked before the context.
  Node p(2, {Never(), refuse});
  // Never refuses first, so the context is never asked.
  EXPECT_FALSE(p.Bond(E("w1")));
  EXPECT_EQ(refuse->contextCalls, 1);
}

TEST(BondTest, Dissolve) {
  Node n(0, {Any()});
  // Dissolving a vacant node returns null, but it still clears the lock-in.
  EXPECT_EQ(n.Dissolve(), nullptr) << "vacant";
  EXPECT_EQ(n.LockIn(), ratio::Zero) << "clearing still happens";

  n.SetEnergy(true);
  n.SetOuterTrigram(5);
  auto e = E("w1");
  n.AddCandidate(E("w1", "c"));
  ASSERT_TRUE(n.Bond(e));
  n.SetProjection(1, 2, 3);
  n.IncrementAge();
  // 47 = 0b101111: outer trigram 5, energy, and both lines. Dissolve must drop only the two low
  // bits, leaving 44. It also clears the candidates, the age and the projection path, but keeps
  // the constraints.
  ASSERT_EQ(int(n.Hexagram()), 47);

  EXPECT_EQ(n.Dissolve(), e);
  EXPECT_FALSE(n.Occupied());
  EXPECT_EQ(int(n.Hexagram()), 44);
  EXPECT_EQ(n.LockIn(), ratio::Zero);
  EXPECT_EQ(n.BondCount(), 0);
  EXPECT_EQ(n.Age(), 0);
  EXPECT_EQ(n.ProjectionPath(), 0);
  EXPECT_TRUE(n.Candidates().empty());
  EXPECT_EQ(n.Constraints().size(), 1u);
  EXPECT_TRUE(n.Bond(E("w1", "again"))) << "vacant again";
}

TEST(BondTest, Collapse) {
  auto pickSecond = [](std::span<const axiom::ElementPtr> c) { return c[1]; };
  auto pickNone = [](std::span<const axiom::ElementPtr>) { return axiom::ElementPtr(); };

  Node one(0, {Any()});
  one.AddCandidate(E("w1", "a"));
  // One candidate is not enough to collapse. A picker that returns null also leaves every
  // candidate in place.
  EXPECT_FALSE(one.Collapse(pickSecond)) << "a single candidate stays";
  EXPECT_EQ(one.Candidates().size(), 1u);

  Node free(2, {});
  free.AddCandidate(E("w1", "a"));
  free.AddCandidate(E("w1", "b"));
  EXPECT_FALSE(free.Collapse(pickNone));
  EXPECT_EQ(free.Candidates().size(), 2u) << "none chosen: candidates stay";
  EXPECT_TRUE(free.Ambiguous());

  // Candidates collected before the constraints changed: the chosen one need
  // not satisfy every constraint, and an existing occupant is replaced.
  Node m(3, {});
  ASSERT_TRUE(m.AddCandidate(E("w1", "a")));
  ASSERT_TRUE(m.AddCandidate(E("w1", "b")));
  m.RestoreConstraintsUnsafe({Any(), Only("w1"), Only("w2")});
  m.RestoreAge(2);
  m.ForceOccupant(E("w5"), 9);
  m.RestoreAge(2);
  ASSERT_TRUE(m.Collapse(pickSecond));
  EXPECT_EQ(std::get<std::string>(m.Occupant()->Value()), "b");
  EXPECT_TRUE(m.Candidates().empty());
  EXPECT_FALSE(m.Ambiguous());
  EXPECT_EQ(m.LockIn(), (ratio::Ratio{2, 1})) << "two of three constraints admit it";
  EXPECT_EQ(m.BondCount(), 2);
  EXPECT_EQ(m.Age(), 2) << "collapse leaves the age";
  EXPECT_EQ(int(m.Hexagram()), 3);
}

TEST(BondTest, ContextualLockIn) {
  auto lat = New();
  Node* n = lat->AddNode({Any()});
  EXPECT_EQ(n->ContextualLockIn(), ratio::Zero) << "never bonded";
  ASSERT_TRUE(n->Bond(E("w1")));
  // The expectations fit 3/10 + 7/10 × the share of occupied neighbours. With no neighbours that
  // is 3/10, and with 2 of 4 occupied it is 0.3 + 0.35 = 13/20. nb[2] counts even though it was
  // forced with 0.
  EXPECT_EQ(n->ContextualLockIn(), (ratio::Ratio{3, 10})) << "no neighbours";

  std::vector<Node*> nb;
  for (int i = 0; i < 4; ++i) {
    nb.push_back(lat->AddNode({Any()}));
    Lattice::Connect(n, nb.back());
  }
  EXPECT_EQ(n->ContextualLockIn(), (ratio::Ratio{3, 10})) << "no neighbour occupied";
  nb[0]->ForceOccupant(E("w1"), 1);
  nb[2]->ForceOccupant(E("w1"), 0);
  EXPECT_EQ(n->ContextualLockIn(), (ratio::Ratio{13, 20}));
  nb[1]->ForceOccupant(E("w1"), 1);
  nb[3]->ForceOccupant(E("w1"), 1);
  EXPECT_EQ(n->ContextualLockIn(), ratio::One);

  n->Dissolve();
  EXPECT_EQ(n->ContextualLockIn(), ratio::Zero) << "dissolved";
  n->ForceOccupant(E("w1"), 0);
  // An occupant forced with 0 has no constraint line, so the contextual lock-in is zero.
  EXPECT_EQ(n->ContextualLockIn(), ratio::Zero) << "occupant without satisfied constraint";
}

TEST(BondTest, NeighborStates) {
  struct Case {
    const char* label;
    std::vector<uint8_t> inner;  // neighbours' inner trigrams
    uint8_t want;
  } cases[] = {
      {"none", {}, 0},
      {"1 3 0", {1, 3, 0}, 1},
      {"one of two bonding", {1, 0}, 0},
      {"two of two", {7, 7}, 7},
      {"1 of 1", {5}, 5},
      {"3 of 5 energy", {4, 4, 4, 0, 1}, 4},
      {"2 of 4 energy", {4, 4, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    auto lat = New();
    Node* n = lat->AddNode({Any()});
    for (uint8_t t : c.inner) {
      Node* m = lat->AddNode({Any()});
      // Bit 0 makes the neighbour occupied, and bit 1 chooses 1 rather than 0 for ForceOccupant's
      // second argument, which sets its constraint line.
      if (t & 1) m->ForceOccupant(E("w1"), (t & 2) ? 1 : 0);
      m->SetEnergy((t & 4) != 0);
      Lattice::Connect(n, m);
    }
    EXPECT_EQ(int(n->NeighborStates()), int(c.want)) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::lattice
