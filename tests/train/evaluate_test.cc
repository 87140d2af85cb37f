#include "train/evaluate.h"

#include <gtest/gtest.h>

namespace quorvel::train {
namespace {

// A verdict with the given signed confidence (AI positive).
grammar::Verdict verdict(double signedConf) {
  grammar::Verdict v;
  v.Human = signedConf < 0;
  v.Confidence = signedConf < 0 ? -signedConf : signedConf;
  return v;
}

Sample sample(size_t bytes, const char* firstLetters, std::vector<double> runs) {
  std::string text(firstLetters);
  text.resize(std::max(bytes, text.size()), ' ');
  std::vector<grammar::Verdict> vs;
  for (double r : runs) vs.push_back(verdict(r));
  return MakeSample(text, std::move(vs));
}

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
  const Want scripts[] = {{"Latin", 1, 3, 1}, {"Cyrillic", 1, 1, 0}, {"Han", 0, 1, 0}, {"other", 1, 1, 1}};
  ASSERT_EQ(c.scripts.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(c.scripts[i].name, scripts[i].name);
    EXPECT_EQ(c.scripts[i].published.hits, scripts[i].published) << scripts[i].name;
    EXPECT_EQ(c.scripts[i].published.total, scripts[i].total) << scripts[i].name;
    EXPECT_EQ(c.scripts[i].flips.hits, scripts[i].flips) << scripts[i].name;
  }
}

TEST(EvalReport, AChainThatCallsEverythingHumanDetectsNothing) {
  std::vector<Sample> human, machine;
  for (int i = 0; i < 10; ++i) {
    human.push_back(sample(120, "abc", {-1}));
    machine.push_back(sample(120, "abc", {-1}));
  }
  std::string report = EvalReport(human, machine, {0.5, 1});
  EXPECT_NE(report.find("false-accusation rate (human published as AI):     0/10"), std::string::npos) << report;
  EXPECT_NE(report.find("true-positive rate (machine published as AI):     0/10"), std::string::npos) << report;
  EXPECT_NE(report.find("AUROC (signed confidence, machine above human): 0.500"), std::string::npos) << report;
}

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
