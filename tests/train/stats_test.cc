/*
 * Tests the statistics helpers: interpolated quantiles with q clamped to 0..1, 95% Wilson
 * intervals, AUROC with ties counted as half, length bands and their edges, and script detection
 * from the first letter of a text.
 */
#include "train/stats.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::train {
namespace {

TEST(Quantile, Interpolates) {
  EXPECT_DOUBLE_EQ(Quantile({}, 0.5), 0);
  // Input order does not matter. With four values, q 0.5 falls at position 0.5 * 3 = 1.5, halfway
  // between 2 and 3, which gives 2.5. An empty list gives 0.
  EXPECT_DOUBLE_EQ(Quantile({3, 1, 2}, 0.5), 2);
  EXPECT_DOUBLE_EQ(Quantile({1, 2, 3, 4}, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(Quantile({1, 2, 3, 4}, 1), 4);
  EXPECT_DOUBLE_EQ(Quantile({1, 2, 3, 4}, 0), 1);
}

// Calibration takes q from the command line: a q outside 0..1 must give an
// end of the values, never read past them.
TEST(Quantile, OutOfRangeTakesTheNearerEnd) {
  const struct {
    double q, want;
  } cases[] = {{5, 4}, {1e9, 4}, {-3, 1}, {-1e300, 1}, {std::nan(""), 1}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Quantile({3, 1, 4, 2}, c.q), c.want) << "q " << c.q;
}

TEST(WilsonShare, KnownIntervals) {
  struct Case {
    int64_t hits, total;
    double low, high;
  };
  // Values of the 95% Wilson score interval, computed independently.
  const Case cases[] = {
      {0, 10, 0.0, 0.2775},
      {5, 10, 0.2366, 0.7634},
      {1, 100, 0.0018, 0.0545},
      {10, 10, 0.7225, 1.0},
  };
  for (const Case& c : cases) {
    Share s = WilsonShare(c.hits, c.total);
    // The 1e-4 tolerance matches the four decimals of the expected values.
    EXPECT_NEAR(s.low, c.low, 1e-4) << c.hits << "/" << c.total;
    EXPECT_NEAR(s.high, c.high, 1e-4) << c.hits << "/" << c.total;
  }
  // 0 of 0 gives a rate of 0 rather than a division by zero.
  EXPECT_EQ(WilsonShare(0, 0).rate(), 0);
}

TEST(AUROC, RanksAndTies) {
  std::vector<double> pos = {0.9, 0.8}, neg = {0.1, 0.2};
  EXPECT_DOUBLE_EQ(AUROC(pos, neg), 1);
  EXPECT_DOUBLE_EQ(AUROC(neg, pos), 0);
  std::vector<double> same = {0.5, 0.5};
  // Each equal pair counts half, so identical lists give 0.5. In the next case, 0.3 below and 0.7
  // above the single negative average to 0.5. An empty positive list also gives 0.5.
  EXPECT_DOUBLE_EQ(AUROC(same, same), 0.5);
  std::vector<double> p2 = {0.3, 0.7}, n2 = {0.5};
  EXPECT_DOUBLE_EQ(AUROC(p2, n2), 0.5);
  EXPECT_DOUBLE_EQ(AUROC({}, n2), 0.5);
}

TEST(BandOf, Edges) {
  // Each band's lower edge is inclusive: 50 starts Short, 100 Medium, 280 Long and 1000 VeryLong.
  EXPECT_EQ(BandOf(49), LengthBand::TooShort);
  EXPECT_EQ(BandOf(50), LengthBand::Short);
  EXPECT_EQ(BandOf(99), LengthBand::Short);
  EXPECT_EQ(BandOf(100), LengthBand::Medium);
  EXPECT_EQ(BandOf(279), LengthBand::Medium);
  EXPECT_EQ(BandOf(280), LengthBand::Long);
  EXPECT_EQ(BandOf(999), LengthBand::Long);
  EXPECT_EQ(BandOf(1000), LengthBand::VeryLong);
}

TEST(ScriptOf, FirstLetterDecides) {
  struct Case {
    const char* text;
    Script want;
  };
  // Leading spaces, digits and punctuation are passed over until the first letter, which alone
  // decides. A text with no letter is Other.
  const Case cases[] = {
      {"Hello", Script::Latin},
      {"  123 -- \xc3\xa9t\xc3\xa9", Script::Latin},         // été: digits and marks skipped
      {"\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", Script::Cyrillic},  // Привет
      {"\xe4\xbd\xa0\xe5\xa5\xbd abc", Script::Han},          // 你好
      {"\xe3\x81\x93\xe3\x82\x93", Script::Kana},             // こん
      {"\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7", Script::Arabic},  // مرحبا
      {"\xce\xb1\xce\xb2", Script::Other},                    // Greek
      {"12345 !!!", Script::Other},                           // no letter
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptOf(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace quorvel::train
