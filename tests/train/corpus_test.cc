/*
 * Checks the training corpus helpers: splitting a file's content into texts, choosing held-out and
 * other shares from each text's content alone, and removing duplicate texts while keeping first
 * occurrences.
 */
#include "train/corpus.h"

#include <gtest/gtest.h>

#include <set>

namespace quorvel::train {
namespace {

// Blank lines, even ones holding only spaces or tabs, end a text; CRLF becomes LF; a line holding
// only "%" ends a fortune entry, empty entries are dropped, and a "%" inside a line is plain text.
TEST(SplitTexts, Formats) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"paragraphs", "one line\nsecond line\n\n\nnext text\n", {"one line\nsecond line", "next text"}},
      {"blank line with spaces separates", "a\n  \t\nb", {"a", "b"}},
      {"crlf", "a\r\nb\r\n\r\nc\r\n", {"a\nb", "c"}},
      {"fortune", "first\n%\nsecond\n\nstill second\n%\n", {"first", "second\n\nstill second"}},
      {"fortune with empty entries", "%\n%\nonly\n%\n", {"only"}},
      {"percent inside a line is text", "50% off\n\nmore", {"50% off", "more"}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitTexts(c.content), c.want) << c.name;
}

TEST(HeldOut, DependsOnTheTextAloneAndPartitions) {
  std::vector<std::string> texts;
  for (int i = 0; i < 2000; ++i) texts.push_back("text number " + std::to_string(i));
  size_t held = 0;
  for (const auto& t : texts) {
    EXPECT_EQ(HeldOut(t, 10), HeldOut(std::string(t), 10));
    EXPECT_FALSE(HeldOut(t, 0));
    EXPECT_TRUE(HeldOut(t, 100));
    held += HeldOut(t, 10) ? 1 : 0;
  }
  // About a tenth, not an exact count: the share is drawn per text.
  EXPECT_GT(held, 140u);
  EXPECT_LT(held, 260u);
  auto in = SelectHeldOut(texts, 10, true), out = SelectHeldOut(texts, 10, false);
  EXPECT_EQ(in.size(), held);
  EXPECT_EQ(in.size() + out.size(), texts.size());
  // The calibration share is independent of the held-out one.
  size_t both = 0;
  // A second share named "calibration" at 50 percent should take about half of the held-out texts,
  // between a quarter and three quarters, if the two draws are independent.
  for (const auto& t : in) both += InShare(t, "calibration", 50) ? 1 : 0;
  EXPECT_GT(both, held / 4);
  EXPECT_LT(both, held * 3 / 4);
}

TEST(Deduplicate, KeepsFirstOccurrences) {
  EXPECT_EQ(Deduplicate({"b", "a", "b", "c", "a"}), (std::vector<std::string>{"b", "a", "c"}));
}

}  // namespace
}  // namespace quorvel::train
