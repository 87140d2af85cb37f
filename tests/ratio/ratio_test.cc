/*
 * Tests the Ratio value type. New normalises sign and common factors, while braced construction
 * and Neg keep fields as given. Add, Sub, Mul and Div reduce their results, and int64 overflow
 * wraps rather than trapping. Less, LessEq and Greater compare values by cross products, while
 * Equal compares stored fields. Broken preconditions throw PreconditionError with fixed texts, and
 * the tables pin down how the all-zero Ratio{} behaves everywhere.
 */
#include "ratio/ratio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quorvel::ratio {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// New moves the sign into the numerator and divides out the gcd: 2/-4 gives -1/2 and -6/-4 gives
// 3/2. A zero numerator becomes 0/1 whatever its denominator.
TEST(RatioTest, NewNormalises) {
  struct Case {
    int64_t num, denom;
    Ratio want;
  } cases[] = {
      {2, -4, {-1, 2}},
      {0, -5, {0, 1}},
      {6, 3, {2, 1}},
      {-6, -4, {3, 2}},
      {7, 1, {7, 1}},
      // Two's complement edge: negating kMin wraps to itself, no trap.
      {kMin, -1, {kMin, 1}},
      // The gcd walk meets a remainder by -1, which is 0, and a division by -1.
      {5, kMin, {5, kMin}},
  };
  for (const auto& c : cases) {
    Ratio got = New(c.num, c.denom);
    EXPECT_EQ(got, c.want) << c.num << "/" << c.denom << " gave " << got.String();
  }
}

TEST(RatioTest, PreconditionsThrowFixedMessages) {
  // Returns the exception's what() text, or "no exception"; any other exception type escapes and
  // fails the test.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const PreconditionError& e) {
      return e.what();
    }
    return "no exception";
  };
  EXPECT_EQ(message([] { New(1, 0); }), "ratio: zero denominator");
  EXPECT_EQ(message([] { New(0, 0); }), "ratio: zero denominator");
  EXPECT_EQ(message([] { Ratio{1, 2}.Div(Zero); }), "ratio: division by zero");
  // A Ratio{} divisor is treated as division by zero, just as Zero is.
  EXPECT_EQ(message([] { Ratio{1, 2}.Div(Ratio{}); }), "ratio: division by zero");
  // ScaleInt checks the receiver's denominator, so Ratio{} and 5/0 throw even when the factor is
  // 0.
  EXPECT_EQ(message([] { Ratio{}.ScaleInt(3); }), "ratio: zero denominator");
  EXPECT_EQ(message([] { Ratio{5, 0}.ScaleInt(0); }), "ratio: zero denominator");
}

// Every result is computed while the table is built, so an unexpected throw aborts the whole test,
// not one row.
TEST(RatioTest, Arithmetic) {
  struct Case {
    const char* label;
    Ratio got, want;
  } cases[] = {
      {"1/2+1/2", Ratio{1, 2}.Add({1, 2}), One},
      {"1/3+1/6", Ratio{1, 3}.Add({1, 6}), {1, 2}},
      {"3/4-3/4", Ratio{3, 4}.Sub({3, 4}), {0, 1}},
      {"1/2-3/4", Ratio{1, 2}.Sub({3, 4}), {-1, 4}},
      {"2/3*3/2", Ratio{2, 3}.Mul({3, 2}), One},
      {"0/1*5/7", Zero.Mul({5, 7}), {0, 1}},
      {"-2/3*3/4", Ratio{-2, 3}.Mul({3, 4}), {-1, 2}},
      {"1/2 / -1/4", Ratio{1, 2}.Div({-1, 4}), {-2, 1}},
      {"3/4 / 3/2", Ratio{3, 4}.Div({3, 2}), {1, 2}},
      // The all-zero value: the numerator of a sum with it is always 0.
      {"0/0+1/2", Ratio{}.Add({1, 2}), {0, 1}},
      {"1/2+0/0", Ratio{1, 2}.Add({}), {0, 1}},
      {"1/2-0/0", Ratio{1, 2}.Sub({}), {0, 1}},
      // A zero denominator from unnormalised operands gives ±1/0, not a trap.
      {"2/0*3/1", Ratio{2, 0}.Mul({3, 1}), {1, 0}},
      {"-2/0*3/1", Ratio{-2, 0}.Mul({3, 1}), {-1, 0}},
      // Overflow wraps.
      {"max*2", Ratio{kMax, 1}.Mul({2, 1}), {-2, 1}},
      {"max+1", Ratio{kMax, 1}.Add({1, 1}), {kMin, 1}},
      {"neg 0/1", Zero.Neg(), {0, 1}},
      {"neg 1/2", Ratio{1, 2}.Neg(), {-1, 2}},
      {"neg min", Ratio{kMin, 1}.Neg(), {kMin, 1}},
      {"abs -3/4", Ratio{-3, 4}.Abs(), {3, 4}},
      {"abs 3/4", Ratio{3, 4}.Abs(), {3, 4}},
      {"neg keeps form", Ratio{2, 4}.Neg(), {-2, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.label << " gave " << c.got.String();
}

// For {2, 4} against {1, 2} both cross products are 4, so LessEq holds while Equal, which compares
// fields, does not.
TEST(RatioTest, Comparisons) {
  struct Case {
    Ratio a, b;
    bool less, lessEq, greater, equal;
  } cases[] = {
      {{1, 3}, {1, 2}, true, true, false, false},
      {{1, 2}, {1, 3}, false, false, true, false},
      {{1, 2}, {1, 2}, false, true, false, true},
      // Equal values, different fields: neither less nor greater, not Equal.
      {{2, 4}, {1, 2}, false, true, false, false},
      {{-1, 2}, {0, 1}, true, true, false, false},
      // The all-zero value: both cross products are 0.
      {{}, {1, 2}, false, true, false, false},
      {{1, 2}, {}, false, true, false, false},
      {{}, Zero, false, true, false, false},
  };
  for (const auto& c : cases) {
    std::string label = c.a.String() + " vs " + c.b.String();
    EXPECT_EQ(c.a.Less(c.b), c.less) << label;
    EXPECT_EQ(c.a.LessEq(c.b), c.lessEq) << label;
    EXPECT_EQ(c.a.Greater(c.b), c.greater) << label;
    EXPECT_EQ(c.a.Equal(c.b), c.equal) << label;
  }
}

TEST(RatioTest, QueriesAndConversions) {
  EXPECT_TRUE(Ratio{}.IsZero());
  EXPECT_TRUE(Zero.IsZero());
  EXPECT_FALSE(One.IsZero());
  EXPECT_TRUE(Ratio(3, 4).IsPositive());
  EXPECT_FALSE(Zero.IsPositive());
  EXPECT_TRUE(Ratio(-3, 4).IsNegative());
  EXPECT_FALSE(Zero.IsNegative());

  // Float64 gives 0.0 for any zero denominator instead of dividing.
  EXPECT_EQ(Ratio{}.Float64(), 0.0);
  EXPECT_EQ(Ratio(5, 0).Float64(), 0.0);
  EXPECT_EQ(Ratio(3, 4).Float64(), 0.75);
  EXPECT_EQ(Ratio(-1, 8).Float64(), -0.125);

  // String prints the stored fields, so the all-zero value shows as "0/0" and Zero as "0/1".
  EXPECT_EQ(Ratio{}.String(), "0/0");
  EXPECT_EQ(Ratio(3, 10).String(), "3/10");
  EXPECT_EQ(Ratio(-1, 2).String(), "-1/2");
  EXPECT_EQ(Zero.String(), "0/1");
  EXPECT_EQ(Ratio(kMin, 1).String(), "-9223372036854775808/1");
}

// The product is truncated toward zero: 3/10 times 7 is 21/10, giving 2, and -1/2 times 3 is -3/2,
// giving -1.
TEST(RatioTest, ScaleInt) {
  struct Case {
    Ratio r;
    int64_t n, want;
  } cases[] = {
      {{3, 10}, 7, 2},     // 21/10 truncated
      {{-1, 2}, 3, -1},    // -3/2 toward zero
      {{1, 2}, -3, -1},
      {{2, 3}, 0, 0},
      {{7, 1}, 6, 42},
      {{1, -1}, kMin, kMin},  // kMin / -1 wraps instead of trapping
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.ScaleInt(c.n), c.want) << c.r.String() << " * " << c.n;
}

// Values below Zero become Zero and values above One become One. Ratio{} is neither, so it comes
// back unchanged.
TEST(RatioTest, Clamp) {
  struct Case {
    Ratio r, want;
  } cases[] = {
      {{5, 4}, One},
      {{-1, 2}, Zero},
      {{1, 2}, {1, 2}},
      {{0, 1}, Zero},
      {{1, 1}, One},
      {{}, {}},  // compares neither below nor above
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.Clamp(Zero, One), c.want) << c.r.String();
}

// Subtracting a value from itself must give Zero's exact fields, 0/1, since the check is field
// equality.
TEST(RatioTest, SubOfItselfIsZero) {
  for (Ratio x : {Ratio{1, 2}, Ratio{-7, 3}, Ratio{0, 1}, Ratio{9, 1}}) {
    EXPECT_EQ(x.Sub(x), Zero) << x.String();
  }
}

}  // namespace
}  // namespace quorvel::ratio
