/*
 * Checks how Decide turns a log-odds value into a verdict's Human flag, Label and Evidence, and
 * how grammar::Publishes, Verdict::String and grammar::CombinedVote respond afterwards. The
 * expected labels fit p = 1/(1+e^−z) with a confidence of |2p−1|. One sweep checks that publishing
 * follows p ≥ (1+t)/2 and that a lower threshold never publishes less.
 */
#include "evidence/model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::evidence {
namespace {

TEST(DecideTest, LogOddsBecomeLabelAndConfidence) {
  struct Case {
    double logOdds;
    bool human;
    const char* label;
  };
  // log 3 gives p = 0.75, so |2p−1| = 0.5 and the label is 50%. Zero log-odds falls on the AI side
  // at 0%. At −800 a plain e^800 would overflow, yet the label must still be HUMAN (100%).
  const Case cases[] = {
      {0, false, "AI (0%)"},
      {std::log(3.0), false, "AI (50%)"},   // p = 0.75
      {-std::log(3.0), true, "HUMAN (50%)"},
      {50, false, "AI (100%)"},
      {-800, true, "HUMAN (100%)"},  // no overflow at extreme log-odds
  };
  for (const Case& c : cases) {
    grammar::Verdict v;
    v.DeepWalk = 1.5;
    Decide(v, c.logOdds);
    EXPECT_EQ(v.Human, c.human) << c.logOdds;
    EXPECT_EQ(v.Label, c.label) << c.logOdds;
    EXPECT_EQ(v.Evidence, c.logOdds);
    EXPECT_EQ(v.DeepWalk, 1.5) << "the chain's measures stay";
  }
}

TEST(DecideTest, ThresholdMovesTheOperatingPointMonotonically) {
  // A higher threshold never publishes a text a lower one does not, and the
  // threshold t publishes exactly the texts with p >= (1 + t) / 2.
  for (double t : {0.1, 0.3, 0.5, 0.7, 0.9}) {
    int published = 0;
    for (double z = -6; z <= 6; z += 0.01) {
      grammar::Verdict v;
      Decide(v, z);
      const bool pub = grammar::Publishes(v, t);
      const double p = 1 / (1 + std::exp(-z));
      // Points within 1e-9 of the cut are skipped, because rounding may put them on either side.
      if (std::fabs(p - (1 + t) / 2) > 1e-9) {
        EXPECT_EQ(pub, p >= (1 + t) / 2) << t << " " << z;
      }
      published += pub;
      if (pub) {
        grammar::Verdict lower;
        Decide(lower, z);
        EXPECT_TRUE(grammar::Publishes(lower, t - 0.1)) << t << " " << z;
      }
    }
    EXPECT_GT(published, 0) << t;
  }
}

TEST(DecideTest, VerdictTextGainsOneEvidenceLine) {
  grammar::Verdict v = grammar::Score(grammar::ChainTally{{{1, 1, 2}}, 1, 1, 1, 0});
  const std::string chainText = v.String("https://example.org");
  Decide(v, -1.234);
  const std::string evidenceText = v.String("https://example.org");
  EXPECT_EQ(chainText.find("evidence"), std::string::npos);
  EXPECT_NE(evidenceText.find("  evidence score:   -1.23 (human range)\n"), std::string::npos) << evidenceText;
  EXPECT_EQ(grammar::CombinedVote(v), -1.234) << "ranks by the log-odds";
  // A second Decide replaces the earlier log-odds. Positive scores print with a leading plus sign
  // and as the AI range.
  Decide(v, 2.5);
  EXPECT_NE(v.String("x").find("  evidence score:   +2.50 (AI range)\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::evidence
