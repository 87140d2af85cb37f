/*
 * Tests the bit layout of trigrams and hexagrams. A trigram's bonding, constraint and energy lines
 * are bits 0, 1 and 2. A hexagram packs the inner trigram in its low three bits and the outer
 * trigram in the next three. The getters ignore bits above a trigram's three lines, but setters
 * and Flip carry them through, and line indexes beyond 2 leave the value unchanged.
 */
#include "state/state.h"

#include <gtest/gtest.h>

namespace quorvel::state {
namespace {

TEST(TrigramTest, Lines) {
  struct Case {
    Trigram t;
    bool bonding, constraint, energy;
  } cases[] = {
      {Earth, false, false, false},   {Thunder, true, false, false}, {Water, false, true, false},
      {Lake, true, true, false},      {Fire, false, false, true},    {Heaven, true, false, true},
      {Wind, false, true, true},      {Mountain, true, true, true},
      {Trigram(0xF8), false, false, false},  // bits 3-7 are no lines
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.t.Bonding(), c.bonding) << int(c.t);
    EXPECT_EQ(c.t.Constraint(), c.constraint) << int(c.t);
    EXPECT_EQ(c.t.Energy(), c.energy) << int(c.t);
  }
}

TEST(TrigramTest, SettersAndFlip) {
  struct Case {
    const char* label;
    Trigram got;
    uint8_t want;
  } cases[] = {
      {"5 flip 0", Heaven.Flip(BitBonding), 4},
      {"5 flip 1", Heaven.Flip(BitConstraint), 7},
      {"5 flip 2", Heaven.Flip(BitEnergy), 1},
      {"5 flip 3", Heaven.Flip(3), 5},
      {"5 flip 200", Heaven.Flip(200), 5},
      {"7 energy off", Mountain.SetEnergy(false), 3},
      {"0 constraint on", Earth.SetConstraint(true), 2},
      {"0 bonding on", Earth.SetBonding(true), 1},
      {"1 bonding on again", Thunder.SetBonding(true), 1},
      {"2 bonding off", Water.SetBonding(false), 2},
      {"high bits carried by a setter", Trigram(0xF0).SetBonding(true), 0xF1},
      {"high bits carried by flip", Trigram(0xF0).Flip(2), 0xF4},
  };
  for (const auto& c : cases) EXPECT_EQ(int(c.got), int(c.want)) << c.label;
}

TEST(HexagramTest, BuildAndSplit) {
  // Hex(5, 2) is 5 + 2*8 = 21; Inner and Outer read only bits 0-5, so 192 splits into 0 and 0.
  EXPECT_EQ(int(Hex(5, 2)), 21);
  EXPECT_EQ(int(Hexagram(21).Inner()), 5);
  EXPECT_EQ(int(Hexagram(21).Outer()), 2);
  EXPECT_EQ(int(Hexagram(192).Inner()), 0);
  EXPECT_EQ(int(Hexagram(192).Outer()), 0);
  for (int inner = 0; inner < 8; ++inner) {
    for (int outer = 0; outer < 8; ++outer) {
      Hexagram h = Hex(Trigram(inner), Trigram(outer));
      EXPECT_LT(int(h), 64);
      EXPECT_EQ(int(h.Inner()), inner);
      EXPECT_EQ(int(h.Outer()), outer);
    }
  }
}

TEST(HexagramTest, MoveLine) {
  struct Case {
    bool inner;
    uint8_t bit;
    uint8_t want;
  } cases[] = {
      {true, 1, 23}, {false, 0, 29}, {true, 3, 21}, {false, 3, 21}, {true, 0, 20}, {false, 2, 53},
  };
  // Hexagram 21 has inner 5 and outer 2: flipping inner bit 1 gives 23, outer bit 0 adds 8 for 29,
  // outer bit 2 adds 32 for 53, and bit 3 on either side changes nothing.
  for (const auto& c : cases) {
    EXPECT_EQ(int(Hexagram(21).MoveLine(c.inner, c.bit)), int(c.want)) << c.inner << " " << int(c.bit);
  }
}

}  // namespace
}  // namespace quorvel::state
