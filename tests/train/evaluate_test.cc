/*
 * Tests the evaluation layer that turns per-run verdicts on human and machine texts into counts,
 * Wilson intervals, AUROCs and a text report. Every case builds Samples through the two helpers
 * below, which set each text's byte length, its leading letters (and so its script), its
 * collection or style group index, and the confidence of each run. Summaries, group and collection
 * rows, threshold and precision tables are checked as numbers first. The report is then checked as
 * exact lines that must appear in a given order. Most cases use threshold 0.5.
 */
#include "train/eval_report.h"
#include "train/evaluate.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::train {
namespace {

// A verdict with the given signed confidence (AI positive).
// A verdict whose signed confidence is `signedConf` and whose combined vote
// is signedConf / 3 (the long-miss vote 0, the deep-walk vote carrying it).
grammar::Verdict verdict(double signedConf) {
  grammar::Verdict v;
  // A negative confidence marks the verdict human and Confidence keeps only its size, so -0.9
  // becomes Human with Confidence 0.9.
  v.Human = signedConf < 0;
  v.Confidence = signedConf < 0 ? -signedConf : signedConf;
  v.LongMissRate = grammar::missCenter;
  // The long-miss rate stays at its center and only DeepWalk moves with the confidence: signedConf
  // 0.6 gives walkCenter × 1.4, -0.9 gives walkCenter × 0.4.
  v.DeepWalk = grammar::walkCenter * (1 + 2 * signedConf / 3);
  v.Label = "set";
  return v;
}

// The text is firstLetters padded with spaces to `bytes`, never cut, so sample(60, "Latin", …) is
// 5 letters and 55 spaces. Each entry of `runs` becomes one verdict, in order, and `group` is the
// index into whatever names a summary is given.
Sample sample(size_t bytes, const char* firstLetters, std::vector<double> runs, size_t group = 0) {
  std::string text(firstLetters);
  text.resize(std::max(bytes, text.size()), ' ');
  std::vector<grammar::Verdict> vs;
  for (double r : runs) vs.push_back(verdict(r));
  return MakeSample(text, std::move(vs), group);
}

// The expected counts fit publication decided by the first run, with a flip when the runs fall on
// both sides of 0.5: {0.49, 0.51} is not published, {0.7, 0.2} is published, and both flip. A
// confidence of exactly 0.5 counts as published.
TEST(Summarize, CountsBandsScriptsAndFlips) {
  const std::vector<Sample> human = {
      sample(60, "Latin", {0.6, 0.6}),    // published both times
      sample(60, "Latin", {-0.9, -0.8}),  // never
      sample(150, "Latin", {0.49, 0.51}), // not published, flips
      sample(150, "\xd0\x9f", {0.5, 0.5}),  // Cyrillic, at the threshold: published
      sample(500, "\xe4\xbd\xa0", {-1, -1}),  // Han
      sample(1500, "123", {0.7, 0.2}),     // other script, published, flips
  };
  ClassSummary c = Summarize(human, 0.5);
  EXPECT_EQ(c.texts, 6);
  EXPECT_EQ(c.published.hits, 3);
  EXPECT_EQ(c.flips.hits, 2);
  // Every band has texts here: 60 bytes go to 50-99, 150 to 100-279, 500 to 280-999 and 1500 to
  // 1000+, and the rows come in that order.
  ASSERT_EQ(c.bands.size(), 4u);
  struct Want {
    const char* name;
    int64_t published, total, flips;
  };
  const Want bands[] = {{"50-99", 1, 2, 0}, {"100-279", 1, 2, 1}, {"280-999", 0, 1, 0}, {"1000+", 1, 1, 1}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.bands[i].name, bands[i].name);
    EXPECT_EQ(c.bands[i].published.hits, bands[i].published) << bands[i].name;
    EXPECT_EQ(c.bands[i].published.total, bands[i].total) << bands[i].name;
    EXPECT_EQ(c.bands[i].flips.hits, bands[i].flips) << bands[i].name;
  }
  // Three texts start with Latin letters, giving 1 of 3 published and 1 flip, and the text
  // starting with digits falls under other.
  const Want scripts[] = {{"Latin", 1, 3, 1}, {"Cyrillic", 1, 1, 0}, {"Han", 0, 1, 0}, {"other", 1, 1, 1}};
  ASSERT_EQ(c.scripts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.scripts[i].name, scripts[i].name);
    EXPECT_EQ(c.scripts[i].published.hits, scripts[i].published) << scripts[i].name;
    EXPECT_EQ(c.scripts[i].published.total, scripts[i].total) << scripts[i].name;
    EXPECT_EQ(c.scripts[i].flips.hits, scripts[i].flips) << scripts[i].name;
  }
}

// Both classes vote -1/3 on every text, so nothing is published and every machine-human pair ties;
// with ties counted half the AUROC is 0.500.
TEST(EvalReport, AChainThatCallsEverythingHumanDetectsNothing) {
  std::vector<Sample> human, machine;
  for (int i = 0; i < 10; ++i) {
    human.push_back(sample(120, "abc", {-1}));
    machine.push_back(sample(120, "abc", {-1}));
  }
  std::string report = EvalReport(human, machine, {0.5, 1});
  EXPECT_NE(report.find("false-accusation rate (human published as AI):     0/10"), std::string::npos) << report;
  EXPECT_NE(report.find("true-positive rate (machine published as AI):     0/10"), std::string::npos) << report;
  EXPECT_NE(report.find("AUROC (combined vote, machine above human): 0.500"), std::string::npos) << report;
}

// Groups are indexed into the name list, so 0 is fortunes and 1 is jargon. Jargon holds 60 bytes
// at 0.6 (published) and 70 at -0.6 in 50-99, plus 150 at 0.7 in 100-279, which gives 1/2, 1/1 and
// 2/3 overall. Only bands holding texts get rows.
TEST(SummarizeGroups, EachGroupByBandInNameOrder) {
  const std::vector<Sample> samples = {
      sample(60, "a", {0.6}, 1),   sample(70, "a", {-0.6}, 1), sample(150, "a", {0.7}, 1),
      sample(60, "a", {-0.1}, 0),  sample(500, "a", {0.9}, 0),
      sample(60, "a", {0.9}, 7),  // a group without a name: left out
  };
  // A name with no samples still gets a summary, with no band rows and 0/0 overall, while group 7
  // has no name and is left out.
  std::vector<GroupSummary> gs = SummarizeGroups(samples, {"fortunes", "jargon", "unused"}, 0.5);
  ASSERT_EQ(gs.size(), 3u);
  struct Want {
    const char* group;
    const char* band;
    int64_t published, total;
  };
  const Want want[] = {
      {"fortunes", "50-99", 0, 1}, {"fortunes", "280-999", 1, 1}, {"fortunes", "all", 1, 2},
      {"jargon", "50-99", 1, 2},   {"jargon", "100-279", 1, 1},   {"jargon", "all", 2, 3},
      {"unused", "all", 0, 0},
  };
  std::vector<Want> got;
  for (const GroupSummary& g : gs) {
    // The pointers point into gs, which lives until the end of the test.
    for (const BandRow& r : g.bands) got.push_back({g.name.c_str(), r.name.c_str(), r.published.hits, r.published.total});
    got.push_back({g.name.c_str(), "all", g.all.published.hits, g.all.published.total});
  }
  ASSERT_EQ(got.size(), std::size(want));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_STREQ(got[i].group, want[i].group) << i;
    EXPECT_STREQ(got[i].band, want[i].band) << i;
    EXPECT_EQ(got[i].published, want[i].published) << want[i].group << " " << want[i].band;
    EXPECT_EQ(got[i].total, want[i].total) << want[i].group << " " << want[i].band;
  }
  // The interval is the Wilson interval of the row's counts.
  EXPECT_DOUBLE_EQ(gs[1].all.published.high, WilsonShare(2, 3).high);
}

TEST(ThresholdTable, SharesPublishedAtEachThreshold) {
  const std::vector<Sample> human = {sample(60, "a", {0.35}), sample(60, "a", {0.55}), sample(60, "a", {0.95}),
                                     sample(60, "a", {-0.2})};
  const std::vector<Sample> machine = {sample(60, "a", {0.45}), sample(60, "a", {0.85})};
  const struct {
    double threshold;
    int64_t human, machine;
  } want[] = {{0.3, 3, 2}, {0.4, 2, 2}, {0.5, 2, 1}, {0.6, 1, 1}, {0.7, 1, 1}, {0.8, 1, 1}, {0.9, 1, 0}};
  std::vector<ThresholdRow> rows = ThresholdTable(human, machine);
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_DOUBLE_EQ(rows[i].threshold, want[i].threshold);
    EXPECT_EQ(rows[i].human.hits, want[i].human) << want[i].threshold;
    EXPECT_EQ(rows[i].human.total, 4) << want[i].threshold;
    // The row's upper bound must equal the Wilson bound of its own hits and total.
    EXPECT_DOUBLE_EQ(rows[i].human.high, WilsonShare(want[i].human, 4).high) << want[i].threshold;
    EXPECT_EQ(rows[i].machine.hits, want[i].machine) << want[i].threshold;
    EXPECT_EQ(rows[i].machine.total, 2) << want[i].threshold;
  }
}

// Non-Latin texts move the overall AUROC but not the Latin one.
TEST(AUROCOfScript, OnlyTheScriptsTexts) {
  // In Latin the machine's 0.9 is above both human -0.5 and 0.2, so the AUROC is 1. Overall, the
  // votes are a third of each confidence: machine 0.3 beats human -0.167 and 0.067 but not 0.33,
  // and machine -0.333 beats none, so 2 of 6 pairs gives 0.333.
  const std::vector<Sample> human = {sample(60, "a", {-0.5}), sample(60, "b", {0.2}),
                                     sample(60, "\xd0\x9f", {0.99})};
  const std::vector<Sample> machine = {sample(60, "c", {0.9}), sample(60, "\xd0\x9f", {-1})};
  ScriptAUROC latin = AUROCOfScript(human, machine, Script::Latin);
  EXPECT_DOUBLE_EQ(latin.auroc, 1);
  EXPECT_EQ(latin.machine, 1);
  EXPECT_EQ(latin.human, 2);
  // No text starts with Han letters, so both counts are zero.
  ScriptAUROC han = AUROCOfScript(human, machine, Script::Han);
  EXPECT_EQ(han.machine + han.human, 0);

  std::string report = EvalReport(human, machine, {0.5, 1});
  EXPECT_NE(report.find("AUROC (combined vote, machine above human): 0.333\n"
                        "AUROC, Latin-script texts only: 1.000 (1 machine, 2 human texts)\n"),
            std::string::npos)
      << report;
  // With only Cyrillic texts the Latin line prints none in place of a number.
  std::string noLatin = EvalReport({sample(60, "\xd0\x9f", {0.1})}, {sample(60, "\xd0\x9f", {0.2})}, {0.5, 1});
  EXPECT_NE(noLatin.find("AUROC, Latin-script texts only: none (0 machine, 0 human texts)\n"), std::string::npos)
      << noLatin;
}

// The sections after the classes' summaries: the groups of each class by
// band, then the threshold table. The earlier lines stay as they were.
TEST(EvalReport, GroupSectionsAndThresholdTable) {
  // The votes are human 0.2 and -0.2 and machine 0.3 and 0.067. The machine wins 3 of 4 pairs,
  // which is the 0.750 below.
  const std::vector<Sample> human = {sample(60, "a", {0.6}, 0), sample(150, "a", {-0.6}, 1)};
  const std::vector<Sample> machine = {sample(60, "a", {0.9}, 0), sample(60, "a", {0.2}, 0)};
  // The first name list labels human collections by group index and the second labels machine
  // style groups. Fortunes' 0.2 beats one of the two 60-byte machine votes, so its AUROC is 0.500.
  // Jargon-file's -0.2 is below both, giving 1.000.
  std::string report = EvalReport(human, machine, {0.5, 1}, {{"fortunes", "jargon-file"}, {"replies"}});
  // In these lines x marks a row that published over its limit, and ? marks a row with nothing
  // published whose upper bound still exceeds the limit, such as 0/1 with 79.35%. The 100-279 row
  // has no limit and no mark. In the precision rows TPR and FPR are both 1/2, so precision equals
  // the machine share (1%, 10%, 30%). The cautious row uses FPR 90.55%, e.g.
  // 0.005/(0.005+0.99×0.9055) ≈ 0.55%.
  const char* inOrder[] = {
      "human texts: 2\n",
      "false-accusation rate (human published as AI):     1/2 ",
      "machine texts: 2\n",
      "AUROC (combined vote, machine above human): 0.750\n",
      // "jargon-file" is not the reference collection "jargon": both are
      // conversational. A row without machine texts of its band has no AUROC.
      "\nconversational collections (limit: 95% upper bound of false accusations at most 0.50% per collection, "
      "1.00% at 50-99 bytes), published as AI at threshold 0.50:\n",
      "     collection  length     published as AI   rate     95% CI     AUROC\n"
      "  x  fortunes    50-99          1/1      100.00%  [20.65%, 100.00%]  0.500\n"
      "  x  fortunes    all            1/1      100.00%  [20.65%, 100.00%]  0.500\n"
      "     jargon-file 100-279        0/1        0.00%  [ 0.00%, 79.35%]  -\n"
      "  ?  jargon-file all            0/1        0.00%  [ 0.00%, 79.35%]  1.000\n"
      "  Latin-script AUROC, conversational collections: 0.750 (2 machine, 2 human texts)\n",
      "\nmachine style groups, published as AI at threshold 0.50:\n"
      "  style group length     published as AI   rate     95% CI\n"
      "  replies     50-99          1/2       50.00%  [ 9.45%, 90.55%]\n"
      "  replies     all            1/2       50.00%  [ 9.45%, 90.55%]\n",
      "\nprecision at threshold 0.50: ",
      "  all               50.00%   50.00%    1.00%   10.00%   30.00%\n"
      "    cautious        50.00%   90.55%    0.55%    5.78%   19.14%\n"
      "  conversational    50.00%   50.00%    1.00%   10.00%   30.00%\n",
      "\nthreshold table (share published as AI at each threshold):\n",
      "  0.50           1/2       50.00%   90.55%        1/2       50.00%\n",
  };
  // Each search starts at the previous match, so the sections are checked for order as well as
  // text.
  size_t at = 0;
  for (const char* want : inOrder) {
    size_t found = report.find(want, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << report;
    at = found;
  }
  EXPECT_EQ(report.find("reference collections"), std::string::npos) << report;
  // Without group names the group sections are left out; the table stays.
  std::string plain = EvalReport(human, {}, {0.5, 1});
  EXPECT_EQ(plain.find("collections"), std::string::npos) << plain;
  EXPECT_NE(plain.find("threshold table"), std::string::npos) << plain;
  // With an empty machine class no line names machines at all, not even in the threshold table.
  EXPECT_EQ(plain.find("machine"), std::string::npos) << plain;
}

// Collections by register: each row's limit (whole collection and 50-99
// bytes only), its AUROC against the Latin-script machine texts of its band
// and the wrong-way mark. The machine votes sit at 0.2 (50-99 bytes) and
// 0.233 (100-279 bytes); a human text at -0.5 confidence votes -0.167.
class CollectionsTest : public ::testing::Test {
 protected:
  // Group indices 0 to 3 follow `names`. The machine side has one 50-99 and one 100-279 Latin
  // text, plus a Cyrillic one that every Latin-script AUROC leaves out.
  void SetUp() override {
    // mail-x: 800 texts, none published: keeps both conversational limits.
    for (int i = 0; i < 400; ++i) human.push_back(sample(60, "a", {-0.5}, 0));
    // With no hits the Wilson upper bound is 3.84/(n+3.84). So 0/400 gives 0.95%, under the 1%
    // limit for 50-99, and 0/800 gives 0.48%, under 0.5%. 100-279 has no limit of its own.
    for (int i = 0; i < 400; ++i) human.push_back(sample(150, "a", {-0.5}, 0));
    // mail-y: 300 short texts, none published: too few to show it keeps them.
    for (int i = 0; i < 300; ++i) human.push_back(sample(60, "a", {-0.5}, 1));
    // kjv (reference): 200 short texts, none published, keep 2%; one long
    // text published breaks it over the collection (1/201).
    for (int i = 0; i < 200; ++i) human.push_back(sample(60, "a", {-0.5}, 2));
    // This text lands in 1000+, a band with no limit, but it lifts the collection to 1/201, with
    // an upper bound of 2.76%, over 2%. Its vote of 0.3 is above both machine votes, so kjv's
    // all-row AUROC is 400 of 402 pairs.
    human.push_back(sample(1500, "a", {0.9}, 2));
    // fortune-z: votes above every machine text, the wrong way; its Cyrillic
    // text takes no part in the AUROC.
    human.push_back(sample(60, "a", {0.95}, 3));
    human.push_back(sample(60, "a", {0.95}, 3));
    // This is the one text in the collection that is not published, leaving 2/3.
    human.push_back(sample(60, "\xd0\x9f", {-1}, 3));
    machine = {sample(60, "a", {0.6}), sample(150, "a", {0.7}), sample(60, "\xd0\x9f", {0.99})};
  }
  std::vector<Sample> human, machine;
  // These are the names by group index.
  const std::vector<std::string> names = {"mail-x", "mail-y", "kjv", "fortune-z"};
};

TEST_F(CollectionsTest, RowsWithLimitsAUROCAndMarks) {
  // Passing kjv.txt as the reference list makes collection kjv a reference collection, as the
  // register check below expects.
  std::vector<CollectionSummary> cs = SummarizeCollections(human, machine, names, {"kjv.txt"}, 0.5);
  ASSERT_EQ(cs.size(), 4u);
  // -1 marks a row with no AUROC, since no real AUROC is negative.
  const double none = -1;
  const struct {
    const char* collection;
    const char* band;
    int64_t published, total;
    double auroc;
    int64_t latinHuman, latinMachine;
    bool breaks, wrongWay;
  } want[] = {
      {"mail-x", "50-99", 0, 400, 1, 400, 1, false, false},
      {"mail-x", "100-279", 0, 400, 1, 400, 1, false, false},
      {"mail-x", "all", 0, 800, 1, 800, 2, false, false},
      {"mail-y", "50-99", 0, 300, 1, 300, 1, true, false},
      {"mail-y", "all", 0, 300, 1, 300, 2, true, false},
      {"kjv", "50-99", 0, 200, 1, 200, 1, false, false},
      {"kjv", "1000+", 1, 1, none, 1, 0, false, false},  // no limit, no machine text of the band
      {"kjv", "all", 1, 201, 400.0 / 402, 201, 2, true, false},
      {"fortune-z", "50-99", 2, 3, 0, 2, 1, true, true},
      {"fortune-z", "all", 2, 3, 0, 2, 2, true, true},
  };
  size_t i = 0;
  for (const CollectionSummary& c : cs) {
    EXPECT_EQ(c.reg, c.name == "kjv" ? Register::Reference : Register::Conversational) << c.name;
    for (const CollectionRow& r : c.rows) {
      ASSERT_LT(i, std::size(want)) << c.name << " " << r.band;
      const auto& w = want[i++];
      const std::string label = std::string(w.collection) + " " + w.band;
      EXPECT_EQ(c.name, w.collection) << label;
      EXPECT_EQ(r.band, w.band) << label;
      EXPECT_EQ(r.published.hits, w.published) << label;
      EXPECT_EQ(r.published.total, w.total) << label;
      if (w.auroc == none) {
        EXPECT_FALSE(r.auroc) << label;
      } else {
        ASSERT_TRUE(r.auroc) << label;
        EXPECT_DOUBLE_EQ(*r.auroc, w.auroc) << label;
      }
      EXPECT_EQ(r.latinHuman, w.latinHuman) << label;
      EXPECT_EQ(r.latinMachine, w.latinMachine) << label;
      EXPECT_EQ(r.breaksLimit, w.breaks) << label;
      EXPECT_EQ(r.wrongWay, w.wrongWay) << label;
    }
  }
  EXPECT_EQ(i, std::size(want));
  // mail-x has no broken limit and no wrong-way row, so Marked() is false for it. fortune-z has
  // both, so it is marked.
  EXPECT_FALSE(cs[0].Marked());
  EXPECT_TRUE(cs[3].Marked());
}

// The conversational Latin AUROC pools 800 + 300 + 2 = 1102 human texts against 2 machine texts.
// Each machine vote loses only to the two fortune-z texts, so it is (2204 − 4)/2204 ≈ 0.998.
TEST_F(CollectionsTest, ReportSectionsByRegisterWithMarks) {
  EvalOptions opt;
  opt.threshold = 0.5;
  // Only the threshold is set, and the default reference list still reports kjv as a reference
  // collection.
  std::string report = EvalReport(human, machine, opt, {names, {"replies"}});
  const char* inOrder[] = {
      "\nconversational collections (limit: 95% upper bound of false accusations at most 0.50% per collection, "
      "1.00% at 50-99 bytes), published as AI at threshold 0.50:\n",
      "\n     mail-x     all            0/800      0.00%  [ 0.00%,  0.48%]  1.000\n",
      "\n  ?  mail-y     all            0/300      0.00%  [ 0.00%,  1.26%]  1.000\n",
      "\n  x! fortune-z  50-99          2/3       66.67%  [20.77%, 93.85%]  0.000\n",
      "\n  Latin-script AUROC, conversational collections: 0.998 (2 machine, 1102 human texts)\n",
      "\nreference collections (limit: 95% upper bound of false accusations at most 2.00% per collection and at "
      "50-99 bytes), published as AI at threshold 0.50:\n",
      "\n     kjv        50-99          0/200      0.00%  [ 0.00%,  1.88%]  1.000\n",
      "\n     kjv        1000+          1/1      100.00%  [20.65%, 100.00%]  -\n"  // no limit, no AUROC
      "  x  kjv        all            1/201      0.50%  [ 0.09%,  2.76%]  0.995\n",
      "\n  Latin-script AUROC, reference collections: 0.995 (2 machine, 201 human texts)\n",
      "\nmachine style groups",
      "\nprecision at threshold 0.50",
      "\nthreshold table",
  };
  size_t at = 0;
  for (const char* want : inOrder) {
    size_t found = report.find(want, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << want << "\n" << report;
    at = found;
  }
  // --reference "" makes every collection conversational.
  opt.reference = {};
  // The same samples are now all judged under the conversational limits.
  std::string flat = EvalReport(human, machine, opt, {names, {}});
  EXPECT_EQ(flat.find("reference collections"), std::string::npos) << flat;
  EXPECT_NE(flat.find("\n  ?  kjv        50-99  "), std::string::npos) << flat;  // 0/200 breaks 1%
}

TEST(PrecisionAtShare, HandComputed) {
  const struct {
    double share, tpr, fpr, precision;
  } cases[] = {
      {0.01, 0.5, 0.01, 0.005 / 0.0149},  // 33.6%: one in a hundred notes is machine-written
      {0.10, 0.5, 0.01, 0.05 / 0.059},
      {0.30, 0.5, 0.01, 0.15 / 0.157},
      {0.10, 0.2, 0.05, 0.02 / 0.065},
      {0.30, 0.3, 0.0, 1},    // no human text published: every verdict right
      {0.01, 0.0, 0.02, 0},   // no machine text caught: every verdict wrong
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(PrecisionAtShare(c.share, c.tpr, c.fpr), c.precision, 1e-12)
        << c.share << " " << c.tpr << " " << c.fpr;
  }
  // With TPR and FPR both zero the ratio is 0/0, which comes back as NaN.
  EXPECT_TRUE(std::isnan(PrecisionAtShare(0.1, 0, 0)));  // nothing published at all
}

// TPR from the Latin-script machine texts only; FPR per row from all the
// row's human texts; the cautious figures from the FPR's upper bound.
TEST(PrecisionTable, AllThenEachRegister) {
  // The conversational FPR counts all four mail texts, the Cyrillic one included, giving 1/4;
  // reference is 0/2 and all is 1/6. Every row has TPR 1/2, since the Cyrillic machine text is
  // left out.
  const std::vector<Sample> human = {
      sample(60, "a", {0.9}, 0), sample(60, "a", {-0.9}, 0), sample(60, "a", {-0.9}, 0),
      sample(60, "\xd0\x9f", {-0.9}, 0),                         // conversational: 1/4
      sample(60, "a", {-0.9}, 1), sample(60, "a", {-0.9}, 1),  // reference: 0/2
  };
  const std::vector<Sample> machine = {sample(60, "a", {0.9}), sample(60, "a", {-0.9}),
                                       sample(60, "\xd0\x9f", {0.9})};
  std::vector<PrecisionRow> rows = PrecisionTable(human, machine, {"mail", "kjv"}, {"kjv"}, 0.5);
  const struct {
    const char* name;
    int64_t fprHits, fprTotal;
    // These are precisions at machine shares of 1%, 10% and 30%, as the products 0.005, 0.05 and
    // 0.15 with TPR 0.5 show.
    double precision[3];
  } want[] = {
      {"all", 1, 6, {0.005 / (0.005 + 0.99 / 6), 0.05 / (0.05 + 0.9 / 6), 0.15 / (0.15 + 0.7 / 6)}},
      {"conversational", 1, 4, {0.005 / (0.005 + 0.99 / 4), 0.05 / (0.05 + 0.9 / 4), 0.15 / (0.15 + 0.7 / 4)}},
      {"reference", 0, 2, {1, 1, 1}},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].name, want[i].name);
    EXPECT_EQ(rows[i].tpr.hits, 1) << want[i].name;
    EXPECT_EQ(rows[i].tpr.total, 2) << want[i].name;
    EXPECT_EQ(rows[i].fpr.hits, want[i].fprHits) << want[i].name;
    EXPECT_EQ(rows[i].fpr.total, want[i].fprTotal) << want[i].name;
    for (size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(rows[i].precision[k], want[i].precision[k], 1e-12) << want[i].name << " " << k;
      EXPECT_NEAR(rows[i].cautious[k], PrecisionAtShare(kMachineShares[k], 0.5, rows[i].fpr.high), 1e-12)
          << want[i].name << " " << k;
      // The cautious figure uses the FPR's upper bound, which is never below the FPR itself, so it
      // cannot exceed the plain precision.
      EXPECT_LE(rows[i].cautious[k], rows[i].precision[k]) << want[i].name << " " << k;
    }
  }
  // Without collection names only the pooled row.
  EXPECT_EQ(PrecisionTable(human, machine, {}, {"kjv"}, 0.5).size(), 1u);
}

// This checks only that the output starts as SVG, contains both colours and labels the threshold
// with two decimals.
TEST(ConfidenceSvg, DrawsBothClassesAndTheThreshold) {
  std::vector<Sample> human = {sample(60, "a", {-0.5})}, machine = {sample(60, "a", {0.9})};
  std::string svg = ConfidenceSvg(human, machine, 0.5);
  EXPECT_TRUE(svg.starts_with("<svg"));
  EXPECT_NE(svg.find("#1f77b4"), std::string::npos);
  EXPECT_NE(svg.find("#d62728"), std::string::npos);
  EXPECT_NE(svg.find("threshold 0.50"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::train
