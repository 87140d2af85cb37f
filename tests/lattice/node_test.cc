/*
 * Tests a single Node on its own: its fresh state, the permutation, projection and age setters,
 * ForceOccupant with the state byte and lock-in it produces, eviction stripping, and candidate
 * collection. ForceOccupant writes an occupant without consulting constraints and resets age.
 * AddCandidate checks each constraint in turn, rejects duplicates by type and value, and stops at
 * 32 entries. The permutation and projection setters ignore values they refuse and keep the
 * earlier ones.
 */
#include "lattice/node.h"

#include <gtest/gtest.h>

#include "lattice/fixtures.h"
#include "lattice/lattice.h"

namespace quorvel::lattice {
namespace {

using testing::Any;
using testing::E;
using testing::Only;

TEST(NodeTest, NewNode) {
  std::vector<axiom::ConstraintPtr> cs = {Any("w1"), Any("w2")};
  // A fresh node's lock-in is 0/0, not ratio::Zero.
  Node n(7, cs);
  EXPECT_EQ(n.ID(), 7u);
  EXPECT_FALSE(n.Occupied());
  EXPECT_EQ(n.Occupant(), nullptr);
  EXPECT_EQ(n.OccupantView(), nullptr);
  EXPECT_EQ(int(n.Hexagram()), 0);
  EXPECT_EQ(n.LockIn(), (ratio::Ratio{0, 0}));
  EXPECT_EQ(n.BondCount(), 0);
  EXPECT_FALSE(n.CrossLayer());
  EXPECT_EQ(n.Age(), 0);
  EXPECT_EQ(n.Permutation(), 0);
  EXPECT_EQ(n.Projection6Bit(), 0);
  EXPECT_EQ(n.ProjectionByte(), 0);
  EXPECT_TRUE(n.Neighbors().empty());
  EXPECT_TRUE(n.Candidates().empty());
  EXPECT_EQ(n.Constraints(), cs);
}

TEST(NodeTest, ConstraintsIsACopy) {
  Node n(0, {Any("w1")});
  // Changing the returned vector must not reach the node's own constraint list.
  auto got = n.Constraints();
  got.push_back(Any("w2"));
  got[0] = nullptr;
  ASSERT_EQ(n.Constraints().size(), 1u);
  EXPECT_NE(n.Constraints()[0], nullptr);
}

TEST(NodeTest, PermutationAndProjectionSetters) {
  Node n(0, {});
  n.SetPermutation(5);
  EXPECT_EQ(n.Permutation(), 5);
  n.SetPermutation(6);
  EXPECT_EQ(n.Permutation(), 5) << "out of range is ignored";

  // Vertex 9 is refused and stays 0 while key 3 and path 4660 are taken; the next call takes
  // vertex 2 but refuses key 8, so the key stays 3.
  n.SetProjection(9, 3, 4660);
  EXPECT_EQ(n.ProjectionVertex(), 0);
  EXPECT_EQ(n.ProjectionKey(), 3);
  EXPECT_EQ(n.ProjectionPath(), 4660);
  n.SetProjection(2, 8, 7);
  EXPECT_EQ(n.ProjectionVertex(), 2);
  EXPECT_EQ(n.ProjectionKey(), 3);
  EXPECT_EQ(n.ProjectionPath(), 7);
  EXPECT_EQ(n.Permutation(), 5) << "projection leaves the permutation";

  Node m(1, {});
  m.SetProjection(2, 5, 0);
  m.RestoreAge(3);
  // The test pins these packed values for vertex 2, key 5 and age 3.
  EXPECT_EQ(m.Projection6Bit(), 42);
  EXPECT_EQ(m.ProjectionByte(), 234);
}

TEST(NodeTest, AgeSteps) {
  Node n(0, {});
  // Three increments from 0 stop at 2; Destabilize then moves 2 to 3, after which IncrementAge
  // changes nothing.
  n.IncrementAge();
  n.IncrementAge();
  n.IncrementAge();
  EXPECT_EQ(n.Age(), 2) << "aging stops at 2";
  n.Destabilize();
  EXPECT_EQ(n.Age(), 3);
  n.IncrementAge();
  EXPECT_EQ(n.Age(), 3);
  n.RestoreAge(1);
  n.Destabilize();
  EXPECT_EQ(n.Age(), 1) << "only age 2 destabilises";
  // RestoreAge clamps 200 down to 3 and accepts 0.
  n.RestoreAge(200);
  EXPECT_EQ(n.Age(), 3);
  n.RestoreAge(0);
  EXPECT_EQ(n.Age(), 0);
}

TEST(NodeTest, ForceOccupantAndStateByte) {
  struct Case {
    const char* label;
    bool energy;
    uint8_t outer;
    int64_t bondCount;
    uint8_t wantHex;
    ratio::Ratio wantLockIn;
  } cases[] = {
      {"fresh, no bond", false, 0, 0, 1, {0, 1}},
      {"energy, outer 5, three bonds", true, 5, 3, 47, {3, 1}},
      {"outer 7, one bond", false, 7, 1, 59, {1, 1}},
      {"negative bond count", false, 0, -2, 1, {-2, 1}},
  };
  for (const auto& c : cases) {
    // Each case starts at age 2 and uses a constraint that does not admit type "w3", which shows
    // that ForceOccupant ignores constraints and resets age to 0; lock-in is bondCount over 1,
    // even for a negative count.
    Node n(0, {Only("never-admitted")});
    n.RestoreAge(2);
    n.SetEnergy(c.energy);
    n.SetOuterTrigram(c.outer);
    auto e = E("w3", "x");
    n.ForceOccupant(e, c.bondCount);
    EXPECT_TRUE(n.Occupied()) << c.label;
    EXPECT_EQ(n.Occupant(), e) << c.label;
    EXPECT_EQ(n.OccupantView(), e.get()) << c.label;
    EXPECT_EQ(int(n.Hexagram()), int(c.wantHex)) << c.label;
    EXPECT_EQ(n.LockIn(), c.wantLockIn) << c.label;
    EXPECT_EQ(n.BondCount(), c.bondCount) << c.label;
    EXPECT_EQ(n.Age(), 0) << c.label;
  }
}

TEST(NodeTest, ForceOccupantReplacesAndKeepsFormerViewsAlive) {
  Node n(0, {});
  const axiom::Element* first;
  {
    auto e = E("w1", "first");
    n.ForceOccupant(e, 1);
    // The view is taken while the caller still holds a pointer; both that pointer and the node's
    // reference are gone by the checks below.
    first = n.OccupantView();
  }
  n.ForceOccupant(E("w2", "second"), 1);
  EXPECT_EQ(n.Occupant()->Type(), "w2");
  // The first occupant is no longer referenced by the caller or the node's
  // current state, but a reader may still hold its view.
  EXPECT_EQ(first->Type(), "w1");
  EXPECT_EQ(std::get<std::string>(first->Value()), "first");
}

TEST(NodeTest, EnergyAndOuterTrigram) {
  Node n(0, {});
  n.SetEnergy(true);
  n.SetOuterTrigram(5);
  n.ForceOccupant(E("w1"), 3);
  ASSERT_EQ(int(n.Hexagram()), 47);
  // After occupation, energy and outer trigram can be changed separately, and the state byte
  // follows each change.
  n.SetEnergy(false);
  EXPECT_EQ(int(n.Hexagram()), 43);
  n.SetOuterTrigram(0);
  EXPECT_EQ(int(n.Hexagram()), 3);
  n.SetEnergy(true);
  EXPECT_EQ(int(n.Hexagram()), 7);
}

TEST(NodeTest, StripAndRestoreConstraints) {
  auto lat = New();
  Node* n = lat->AddNode({Any("w1")});
  Node* m = lat->AddNode({Any("w1")});
  Lattice::Connect(n, m);
  n->SetEnergy(true);
  n->SetOuterTrigram(3);
  n->SetProjection(1, 2, 3);
  n->SetPermutation(4);
  n->ForceOccupant(E("w1"), 2);
  n->AddCandidate(E("w1", "c"));

  // Stripping clears the occupant, candidates, state byte, lock-in, bond count, age, permutation,
  // projection and constraints, but keeps the edges.
  n->StripForEvictionUnsafe();
  EXPECT_TRUE(n->Constraints().empty());
  EXPECT_FALSE(n->Occupied());
  EXPECT_TRUE(n->Candidates().empty());
  ASSERT_EQ(n->Neighbors().size(), 1u);
  EXPECT_EQ(n->Neighbors()[0], m);
  EXPECT_EQ(int(n->Hexagram()), 0);
  EXPECT_EQ(n->LockIn(), ratio::Zero);
  EXPECT_EQ(n->BondCount(), 0);
  EXPECT_EQ(n->Age(), 0);
  EXPECT_EQ(n->Permutation(), 0);
  EXPECT_EQ(n->ProjectionPath(), 0);
  EXPECT_EQ(n->Projection6Bit(), 0);
  EXPECT_TRUE(lat->VacantSites() == std::vector<Node*>{m}) << "a stripped node is no vacant site";

  std::vector<axiom::ConstraintPtr> cs = {Any("w2"), Any("w3")};
  // Restoring constraints leaves the node vacant, so it counts as a vacant site again.
  n->RestoreConstraintsUnsafe(cs);
  EXPECT_EQ(n->Constraints(), cs);
  EXPECT_FALSE(n->Occupied());
  EXPECT_EQ(lat->VacantSites().size(), 2u);
}

TEST(NodeTest, AddCandidate) {
  Node n(0, {Only("w1"), Any("w1")});
  EXPECT_TRUE(n.AddCandidate(E("w1", "a")));
  // Duplicates are found by type and value together.
  EXPECT_FALSE(n.AddCandidate(E("w1", "a"))) << "same type and value";
  EXPECT_TRUE(n.AddCandidate(E("w1", "b"))) << "same type, other value";
  EXPECT_FALSE(n.AddCandidate(E("w2", "a"))) << "refused by a constraint";
  // Variant values holding different alternatives compare unequal, so int 0 is new beside the
  // strings.
  EXPECT_TRUE(n.AddCandidate(std::make_shared<testing::Elem>("w1", int64_t{0})))
      << "a value of another type is unequal";
  // An int value 0 and a string "" are distinct, and so are "" and monostate.
  EXPECT_TRUE(n.AddCandidate(std::make_shared<testing::Elem>("w1", std::monostate{})));

  n.ForceOccupant(E("w1", "occupant"), 1);
  EXPECT_TRUE(n.AddCandidate(E("w1", "c"))) << "an occupied node still collects";

  auto cands = n.Candidates();
  // Five are accepted, in insertion order: a, b, int 0, monostate and c.
  ASSERT_EQ(cands.size(), 5u);
  EXPECT_EQ(std::get<std::string>(cands[0]->Value()), "a");
  EXPECT_EQ(std::get<std::string>(cands[4]->Value()), "c");
}

TEST(NodeTest, AddCandidateHoldsAtMost32) {
  Node n(0, {});  // no constraints: every element passes the admission step
  for (int i = 0; i < 32; ++i) ASSERT_TRUE(n.AddCandidate(E("w1", std::to_string(i)))) << i;
  // The 33rd is refused once 32 are held.
  EXPECT_FALSE(n.AddCandidate(E("w1", "32")));
  EXPECT_EQ(n.Candidates().size(), 32u);
}

TEST(NodeTest, AddCandidateStopsAtFirstRefusal) {
  auto first = std::make_shared<testing::TagConstraint>("w1", "nope");
  auto second = std::make_shared<testing::TagConstraint>("w1", "*");
  Node n(0, {first, second});
  // The first constraint refuses, so the second is never asked.
  EXPECT_FALSE(n.AddCandidate(E("w1")));
  EXPECT_EQ(first->calls, 1);
  EXPECT_EQ(second->calls, 0);
}

}  // namespace
}  // namespace quorvel::lattice
