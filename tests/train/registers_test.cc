/*
 * Tests how collection names are sorted into the reference or conversational register, what
 * false-accusation limit each register sets overall and per length band, and when a measured share
 * breaks that limit. It also checks the parser for comma-separated name lists.
 */
#include "train/registers.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorvel::train {
namespace {

TEST(Registers, ReferenceByNameFromTheListElseConversational) {
  // A listed entry matches its name with or without ".txt", so "kjv" matches "kjv.txt", but near
  // names such as "kjv2" or "fortune-jargon" do not. Without a list, IsReferenceCollection uses
  // its built-in names. RegisterOf with an empty list makes every collection conversational.
  const std::vector<std::string> custom = {"kjv.txt", "notes"};
  const struct {
    const char* name;
    bool byDefault, byCustom;
  } cases[] = {
      {"kjv", true, true},         {"kjv.txt", true, true},       {"gcide", true, false},
      {"austen", true, false},     {"jargon", true, false},       {"crawl", true, false},
      {"devil", true, false},      {"foldoc", true, false},       {"notes", false, true},
      {"mail-easy_ham", false, false}, {"fortune-jargon", false, false}, {"pyjokes", false, false},
      {"tfortunes", false, false}, {"kjv2", false, false},        {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsReferenceCollection(c.name), c.byDefault) << c.name;
    EXPECT_EQ(IsReferenceCollection(c.name, custom), c.byCustom) << c.name;
    EXPECT_EQ(RegisterOf(c.name, custom), c.byCustom ? Register::Reference : Register::Conversational) << c.name;
    // With no reference list every collection is conversational.
    EXPECT_EQ(RegisterOf(c.name, {}), Register::Conversational) << c.name;
  }
}

TEST(Registers, LimitsByRegisterAndBand) {
  // -1 marks a band with no limit of its own, for which RegisterLimit returns nullopt. The short
  // conversational band allows 0.01, twice the overall 0.005. The short reference band keeps the
  // overall 0.02.
  const double none = -1;
  const struct {
    Register reg;
    std::optional<LengthBand> band;
    double limit;
  } cases[] = {
      {Register::Conversational, std::nullopt, 0.005},       {Register::Conversational, LengthBand::Short, 0.01},
      {Register::Conversational, LengthBand::Medium, none},  {Register::Conversational, LengthBand::VeryLong, none},
      {Register::Reference, std::nullopt, 0.02},             {Register::Reference, LengthBand::Short, 0.02},
      {Register::Reference, LengthBand::Long, none},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(RegisterName(c.reg)) + " " +
                              (c.band ? std::string(BandName(*c.band)) : std::string("all"));
    std::optional<double> got = RegisterLimit(c.reg, c.band);
    if (c.limit == none) {
      EXPECT_FALSE(got) << label;
    } else {
      ASSERT_TRUE(got) << label;
      EXPECT_DOUBLE_EQ(*got, c.limit) << label;
    }
  }
}

// The limit bounds the Wilson upper bound, not the observed rate: a
// collection with no false accusation still breaks it when it is too small
// to show that it keeps it.
TEST(Registers, BreaksLimitByTheUpperBound) {
  // With 0 hits in 800, the 95% upper bound is about 0.48%, under the 0.5% conversational limit,
  // but 700 texts push it to 0.55%. The medium band has no limit, so even 50 in 100 passes. 0 of 0
  // never breaks a limit.
  const struct {
    Register reg;
    std::optional<LengthBand> band;
    int64_t hits, total;
    bool breaks;
  } cases[] = {
      {Register::Conversational, std::nullopt, 0, 800, false},  // upper bound 0.48%
      {Register::Conversational, std::nullopt, 0, 700, true},   // 0.55%
      {Register::Conversational, LengthBand::Short, 0, 400, false},  // 0.95%
      {Register::Conversational, LengthBand::Short, 0, 300, true},   // 1.26%
      {Register::Conversational, LengthBand::Medium, 50, 100, false},  // no limit of its own
      {Register::Reference, std::nullopt, 0, 200, false},  // 1.89%
      {Register::Reference, std::nullopt, 1, 400, false},  // 1.40%
      {Register::Reference, std::nullopt, 1, 200, true},   // 2.77%
      {Register::Reference, std::nullopt, 0, 0, false},    // nothing measured, nothing broken
  };
  for (const auto& c : cases) {
    const Share s = WilsonShare(c.hits, c.total);
    EXPECT_EQ(BreaksLimit(c.reg, c.band, s), c.breaks)
        << RegisterName(c.reg) << " " << c.hits << "/" << c.total << " upper " << s.high;
  }
}

TEST(Registers, ParseNameList) {
  EXPECT_EQ(ParseNameList("kjv,gcide"), (std::vector<std::string>{"kjv", "gcide"}));
  // Spaces around names are trimmed and empty entries are dropped, so a trailing comma adds
  // nothing.
  EXPECT_EQ(ParseNameList(" kjv , ,austen.txt,"), (std::vector<std::string>{"kjv", "austen.txt"}));
  EXPECT_TRUE(ParseNameList("").empty());
}

}  // namespace
}  // namespace quorvel::train
