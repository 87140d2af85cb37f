/*
 * Tests the pass statistics and the verdict built from them. MakePassStats counts found and missed
 * events, and longMissFraction finds the share of w4 and w5 bases among the misses. Score turns a
 * list of passes into a Verdict, ScoreTroll adds a manipulation score, and Verdict::String lays
 * out the report. The helpers build passes from found-event step counts and missed-event tags; the
 * last pass supplies DeepWalk and LongMissRate, while PassHits has one found-share per pass.
 */
#include "grammar/verdict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "grammar/test_element.h"
#include "support/node_graph_walk.h"

namespace quorvel::grammar {
namespace {

using quorvel::testing::Elem;

// Any link will do: the text ends with whatever link the caller gives.
constexpr std::string_view kLink = "https://example.org/project";

// A pass whose found events have the given step counts and whose missed
// events carry elements with the given tags.
PassStats pass(const std::vector<int64_t>& foundSteps, const std::vector<std::string>& missTags) {
  // Found events carry a "w1" element and the given step count. Missed events carry the given tag
  // and a step count of 3.
  std::vector<probe::Event> events;
  for (int64_t s : foundSteps) events.push_back({probe::EventBonded, 1, Elem("w1"), s});
  for (const auto& t : missTags) events.push_back({probe::EventExpired, 0, Elem(t), 3});
  return MakePassStats(std::move(events));
}

// A pass with `found` hits of depth `steps` and misses of which `longMisses`
// are "w4" and the rest "w1".
PassStats counted(int found, int64_t steps, int misses, int longMisses) {
  std::vector<int64_t> f(found, steps);
  std::vector<std::string> m;
  // The first longMisses misses get the long base "w4"; the rest get "w1".
  for (int i = 0; i < misses; ++i) m.push_back(i < longMisses ? "w4" : "w1");
  return pass(f, m);
}

TEST(PassStats, CountsByType) {
  // Only EventBonded counts as bonded and EventExpired as expired. Code 1 counts toward Total
  // alone.
  PassStats ps = MakePassStats({{probe::EventBonded, 0, nullptr, 0},
                                {probe::EventExpired, 0, nullptr, 3},
                                {probe::EventType{1}, 0, nullptr, 0},  // any other code: not found
                                {probe::EventBonded, 0, nullptr, 1}});
  EXPECT_EQ(ps.Bonded, 2);
  EXPECT_EQ(ps.Expired, 1);
  EXPECT_EQ(ps.Total, 4);
  EXPECT_EQ(ps.Events.size(), 4u);
}

TEST(LongMissFraction, CountsLongBasesAmongMisses) {
  // The bonded event is left out, so the result is 1 long (w4) among 2 misses = 0.5. The last case
  // shows an event that is neither bonded nor expired also counts as a miss. With no misses the
  // result is 0 rather than a division by zero.
  std::vector<probe::Event> events = {
      {probe::EventExpired, 0, Elem("w4.hit"), 3},
      {probe::EventExpired, 0, Elem("w1"), 3},
      {probe::EventBonded, 5, Elem("w5"), 1},
  };
  EXPECT_DOUBLE_EQ(longMissFraction(events), 0.5);
  EXPECT_EQ(longMissFraction({}), 0);
  events = {{probe::EventBonded, 5, Elem("w5"), 1}};
  EXPECT_EQ(longMissFraction(events), 0);
  events = {{probe::EventExpired, 0, Elem("w5.miss"), 3}, {probe::EventType{1}, 0, nullptr, 0}};
  EXPECT_DOUBLE_EQ(longMissFraction(events), 0.5);
}

// A pass whose found events have `steps1` events of depth 1 and `steps2` of
// depth 2, followed by `misses` misses of which `longMisses` are "w4".
PassStats mixed(int steps1, int steps2, int misses, int longMisses) {
  // Depth-1 hits come first, then depth-2 hits. Long misses are "w5" and the rest "punct".
  std::vector<int64_t> f(steps1, 1);
  f.insert(f.end(), steps2, 2);
  std::vector<std::string> m;
  for (int i = 0; i < misses; ++i) m.push_back(i < longMisses ? "w5" : "punct");
  return pass(f, m);
}

TEST(Score, VotesLabelsAndConfidence) {
  struct Case {
    std::string label;
    std::vector<PassStats> stats;
    double deepWalk, longMissRate;
    bool human;
    double confidence;
    std::string wantLabel;
    std::vector<double> passHits;
  };
  // In "human", 1 hit of depth 1 and 4 misses give DeepWalk 1, a long-miss rate of 1/4 and hits of
  // 1/5. In "three passes" only the last pass sets the measures: (145 + 290)/290 = 1.5 and 84/210
  // = 0.4. Each pass still gives its own hit share, such as 31/50 = 0.62.
  const std::vector<Case> cases = {
      {"human", {counted(1, 1, 4, 1)}, 1.0, 0.25, true, 0.6538, "HUMAN (65%)", {0.2}},
      // 33/25 = 1.32 and 31/100 = 0.31: both votes exactly 0.
      {"both at centre", {mixed(17, 8, 100, 31)}, 1.32, 0.31, false, 0, "AI (0%)", {0.2}},
      {"limited to one", {mixed(0, 2, 2, 1)}, 2.0, 0.5, false, 1.0, "AI (100%)", {0.5}},
      {"no events", {pass({}, {}), pass({}, {})}, 0, 0, true, 1.0, "HUMAN (100%)", {0, 0}},
      {"three passes",
       {counted(31, 1, 19, 0), counted(11, 1, 9, 0), mixed(145, 145, 210, 84)},
       1.5,
       0.4,
       false,
       0.64,
       "AI (64%)",
       {0.62, 0.55, 0.58}},
      {"only the last pass votes", {mixed(0, 4, 4, 4), counted(3, 1, 1, 0)}, 1.0, 0, true, 1.0, "HUMAN (100%)",
       {0.5, 0.75}},
  };
  for (const auto& c : cases) {
    Verdict v = Score(c.stats);
    EXPECT_NEAR(v.DeepWalk, c.deepWalk, 1e-12) << c.label;
    EXPECT_NEAR(v.LongMissRate, c.longMissRate, 1e-12) << c.label;
    EXPECT_EQ(v.Human, c.human) << c.label;
    EXPECT_NEAR(v.Confidence, c.confidence, 5e-4) << c.label;
    EXPECT_EQ(v.Label, c.wantLabel) << c.label;
    ASSERT_EQ(v.PassHits.size(), c.passHits.size()) << c.label;
    for (size_t i = 0; i < c.passHits.size(); ++i) EXPECT_NEAR(v.PassHits[i], c.passHits[i], 1e-12) << c.label;
    // Score must leave the troll fields at zero and empty; only ScoreTroll fills them.
    EXPECT_EQ(v.TrollScore, 0) << c.label;
    EXPECT_EQ(v.TrollLabel, "") << c.label;
  }
}

TEST(Score, ExactCentresGiveZero) {
  // 33/25 and 31/100 must equal walkCenter and missCenter exactly, so both votes cancel to a
  // confidence of exactly 0.
  Verdict v = Score(std::vector<PassStats>{mixed(17, 8, 100, 31)});
  EXPECT_EQ(v.DeepWalk, walkCenter);
  EXPECT_EQ(v.LongMissRate, missCenter);
  EXPECT_EQ(v.Confidence, 0);
}

TEST(Score, NoPassesIsNoData) {
  // With no passes, Score returns "no data", not human, with zero confidence and no pass hits.
  Verdict v = Score(std::span<const PassStats>{});
  EXPECT_EQ(v.Label, "no data");
  EXPECT_FALSE(v.Human);
  EXPECT_EQ(v.Confidence, 0);
  EXPECT_TRUE(v.PassHits.empty());
}

TEST(ScoreTroll, LastPassHitRate) {
  struct Case {
    std::string label;
    std::vector<PassStats> stats;
    double wantScore;
    std::string wantLabel;
  };
  // Only the last pass's hit rate matters. The scores fit a ramp from 67% to 80%: 75% gives (0.75
  // − 0.67)/0.13 ≈ 0.6154, and from 80% up the score is capped at 1. If the last pass is empty
  // while an earlier one has events, the score is written as 0.
  const std::vector<Case> cases = {
      {"at the threshold", {counted(67, 0, 33, 0)}, 0, ""},
      {"above", {counted(75, 0, 25, 0)}, 0.6154, "MANIPULATION (62%)"},
      {"at the top", {counted(80, 0, 20, 0)}, 1, "MANIPULATION (100%)"},
      {"beyond the top", {counted(9, 0, 1, 0)}, 1, "MANIPULATION (100%)"},
      {"every token found", {counted(1, 0, 0, 0)}, 1, "MANIPULATION (100%)"},
      {"earlier passes do not count", {counted(1, 0, 9, 0), counted(3, 0, 1, 0)}, 0.6154, "MANIPULATION (62%)"},
      {"last pass empty, earlier live", {counted(9, 0, 1, 0), pass({}, {})}, 0, ""},
  };
  for (const auto& c : cases) {
    Verdict v = Score(std::vector<PassStats>{counted(1, 1, 1, 0)});
    v.TrollScore = 0.5;  // shows whether ScoreTroll wrote the field
    ScoreTroll(v, c.stats);
    EXPECT_NEAR(v.TrollScore, c.wantScore, 5e-4) << c.label;
    EXPECT_EQ(v.TrollLabel, c.wantLabel) << c.label;
  }
}

TEST(ScoreTroll, NothingLiveLeavesTheVerdictAlone) {
  // With no passes, or only empty ones, ScoreTroll must leave both troll fields as they were.
  for (const auto& stats : {std::vector<PassStats>{}, std::vector<PassStats>{pass({}, {}), pass({}, {})}}) {
    Verdict v;
    v.TrollScore = 0.25;
    v.TrollLabel = "kept";
    ScoreTroll(v, stats);
    EXPECT_EQ(v.TrollScore, 0.25);
    EXPECT_EQ(v.TrollLabel, "kept");
  }
}

TEST(VerdictString, ThreePassLayout) {
  // The layout: a verdict line, deep walk to two decimals, long-miss rate as a percentage to one
  // decimal, the pass hit rates joined by arrows, a blank line, then the link.
  Verdict v = Score(std::vector<PassStats>{counted(31, 1, 19, 0), counted(11, 1, 9, 0), mixed(145, 145, 210, 84)});
  std::string want = std::string("verdict: AI (64%)\n") +
                     "  deep walk avg:    1.50 (AI range)\n"
                     "  long-miss rate:   40.0% (AI range)\n"
                     "  pass hit rates:  62% → 55% → 58%\n"
                     "\n" +
                     std::string(kLink) + "\n";
  EXPECT_EQ(v.String(kLink), want);
}

TEST(VerdictString, RangesTrollLineAndTiesToEven) {
  struct Case {
    std::string label;
    Verdict v;
    std::string want;
  };
  const std::string link = std::string(kLink) + "\n";
  // The fields follow Verdict's order: Human, Confidence, DeepWalk, LongMissRate, PassHits, Label,
  // TrollScore, TrollLabel. Values exactly at the centres print as human range. 0.3125 prints as
  // 31.2% yet reads as AI range, so the range is judged on the unrounded value. The case with a
  // troll label also gets a " | " suffix on the verdict line and a troll-match line.
  const std::vector<Case> cases = {
      {"centres are human range",
       {false, 0, 1.32, 0.31, {0.5}, "AI (0%)", 0, ""},
       "verdict: AI (0%)\n"
       "  deep walk avg:    1.32 (human range)\n"
       "  long-miss rate:   31.0% (human range)\n"
       "  pass hit rates:  50%\n\n" + link},
      // 0.125, 31.25, 62.5 and 12.5 are exact binary ties: they round to even.
      {"ties round to even",
       {true, 1, 0.125, 0.3125, {0.625, 0.125, 0.375}, "HUMAN (100%)", 0.3125, "MANIPULATION (31%)"},
       "verdict: HUMAN (100%) | MANIPULATION (31%)\n"
       "  deep walk avg:    0.12 (human range)\n"
       "  long-miss rate:   31.2% (AI range)\n"
       "  pass hit rates:  62% → 12% → 38%\n"
       "  troll match:     31.2%\n\n" + link},
      {"no passes", {false, 0, 0, 0, {}, "no data", 0, ""},
       "verdict: no data\n"
       "  deep walk avg:    0.00 (human range)\n"
       "  long-miss rate:   0.0% (human range)\n"
       "  pass hit rates:  \n\n" + link},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.v.String(kLink), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::grammar
