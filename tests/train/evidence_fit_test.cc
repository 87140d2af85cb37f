/*
 * Tests FitEvidence, which trains a scoring model from labelled text groups and measures how well
 * held-out calibration texts separate. A fixture of two human groups and one machine group, 60
 * texts each, drives three checks. The first shows that the fit separates the classes, with
 * positive scores for machine text. The second shows that the encoded bytes depend on the seed but
 * not on the thread count. The third shows that unusable inputs come back as errors with fixed
 * messages.
 */
#include "train/evidence_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "evidence/document.h"

namespace quorvel::train {
namespace {

// Two small classes that differ in their words and habits: the "machine"
// texts hedge and summarise, the "human" ones are terse and lower-case.
std::vector<LabelledGroup> fixture() {
  const char* subjects[] = {"the garden", "our meeting", "the new library", "this recipe", "the bus route",
                            "my old bike",  "the weather", "that film",       "the market", "the concert"};
  // Each group is a name, whether it holds machine text, and its texts. Subjects repeat every ten
  // texts, and the appended number keeps all 60 texts distinct.
  LabelledGroup human{"notes", false, {}}, terse{"chat", false, {}}, machine{"posts", true, {}};
  for (int i = 0; i < 60; ++i) {
    const std::string s = subjects[i % 10];
    const std::string n = std::to_string(i);
    human.texts.push_back("saw " + s + " again today, nothing much to say about it really " + n);
    terse.texts.push_back("ok so " + s + " was shut. went home. tried again at " + n + " and gave up");
    machine.texts.push_back("Overall, " + s + " offers a wonderful blend of comfort and charm. It is worth "
                            "noting that visit " + n + " delivered a truly seamless experience.");
  }
  return {human, terse, machine};
}

TEST(EvidenceFitTest, SeparatesTheClassesAndCalibrates) {
  EvidenceOptions o;
  o.tableBits = 14;
  o.priorShare = 0.5;
  // 30 percent is held out for calibration, and the nonzero calibrationTexts shows the split took
  // place.
  o.calibrationPct = 30;
  auto fit = FitEvidence(fixture(), o);
  ASSERT_TRUE(fit.has_value()) << fit.error().Text();
  EXPECT_GT(fit->calibrationAUROC, 0.99);
  EXPECT_GT(fit->trainTexts, 0);
  EXPECT_GT(fit->calibrationTexts, 0);
  const std::string unseenMachine = "Overall, the harbour offers a wonderful blend of comfort and charm.";
  const std::string unseenHuman = "saw the harbour again today, nothing much to say about it really";
  // These texts are built from a subject never seen in training, and the sign of each score gives
  // its class.
  EXPECT_GT(fit->model.Score(unseenMachine, o.window), 0);
  EXPECT_LT(fit->model.Score(unseenHuman, o.window), 0);
  // A lower prior moves every log-odds down by the same amount.
  o.priorShare = 0.01;
  auto shifted = FitEvidence(fixture(), o);
  ASSERT_TRUE(shifted.has_value());
  // Only the prior differs, so each score should drop by logit(0.5) − logit(0.01) = 0 −
  // ln(0.01/0.99) ≈ 4.595.
  EXPECT_NEAR(fit->model.Score(unseenMachine, o.window) - shifted->model.Score(unseenMachine, o.window),
              std::log(0.5 / 0.5) - std::log(0.01 / 0.99), 1e-9);
}

TEST(EvidenceFitTest, SameInputsGiveTheSameBytesOnAnyThreadCount) {
  EvidenceOptions o;
  o.tableBits = 12;
  o.seed = 0x5eed;
  o.threads = 1;
  auto one = FitEvidence(fixture(), o);
  // Only the thread count changes, yet both the model and the bayes part must encode to identical
  // bytes.
  o.threads = 3;
  auto three = FitEvidence(fixture(), o);
  ASSERT_TRUE(one && three);
  EXPECT_EQ(evidence::EncodeModel(one->model), evidence::EncodeModel(three->model));
  EXPECT_EQ(evidence::EncodeModel(one->bayes), evidence::EncodeModel(three->bayes));
  o.seed = 0x5eee;
  auto other = FitEvidence(fixture(), o);
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(evidence::EncodeModel(one->model), evidence::EncodeModel(other->model)) << "the seed orders the fit";
}

TEST(EvidenceFitTest, RefusesWhatCannotBeFitted) {
  struct Case {
    std::string label;
    std::vector<LabelledGroup> groups;
    EvidenceOptions options;
    std::string want;
  };
  auto humanOnly = fixture();
  // Dropping the last group removes the only machine group, while {fixture().back()} below keeps
  // nothing but it.
  humanOnly.pop_back();
  EvidenceOptions badBits;
  badBits.tableBits = 30;
  EvidenceOptions noGroups;
  noGroups.groups = 0;
  const Case cases[] = {
      {"no machine text", humanOnly, {}, "no machine text to train on"},
      {"no human text", {fixture().back()}, {}, "no human text to train on"},
      {"table too large", fixture(), badBits, "table bits must be 10 to 22"},
      {"no feature group", fixture(), noGroups, "no feature group chosen"},
  };
  for (const Case& c : cases) {
    auto fit = FitEvidence(c.groups, c.options);
    ASSERT_FALSE(fit.has_value()) << c.label;
    EXPECT_EQ(fit.error().Text(), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::train
