/*
 * Exercises ExtractFeatures(text, window, groups, bits) and WindowBytes. Each group must yield
 * sorted, unique indices below 2^bits whose values have unit length. Case and apostrophe folding
 * must merge or split words as expected. Only the token window may be read, each surface habit
 * must change the surface features, and empty or invalid UTF-8 input must not fail.
 */
#include "evidence/features.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::evidence {
namespace {

// Keeps only the indices, so these comparisons ignore feature values.
std::vector<uint32_t> indices(const std::vector<Feature>& fs) {
  std::vector<uint32_t> out;
  for (const Feature& f : fs) out.push_back(f.index);
  return out;
}

TEST(FeaturesTest, SortedUniqueAndUnitLengthPerGroup) {
  const std::string text = "The cat sat. The cat sat again!\n\n- a list line\n# Heading here";
  // Unary plus promotes each constant so the braced list has one element type.
  for (uint32_t g : {+kClassGrams, +kWordUnigrams, +kWordBigrams, +kSurface}) {
    auto fs = ExtractFeatures(text, 500, g, 20);
    ASSERT_FALSE(fs.empty()) << g;
    double norm = 0;
    for (size_t i = 0; i < fs.size(); ++i) {
      if (i > 0) {
        // Strictly increasing indices prove both sorted order and the absence of duplicates.
        EXPECT_LT(fs[i - 1].index, fs[i].index) << g;
      }
      EXPECT_LT(fs[i].index, 1u << 20);
      norm += double(fs[i].value) * fs[i].value;
    }
    // Collisions inside one group are merged before scaling, so a single
    // group has unit length exactly.
    EXPECT_NEAR(norm, 1.0, 1e-5) << g;
  }
  // The same text always gives the same features.
  EXPECT_EQ(indices(ExtractFeatures(text, 500, kAllGroups, 16)), indices(ExtractFeatures(text, 500, kAllGroups, 16)));
}

TEST(FeaturesTest, WordsFoldCaseAndKeepInnerApostrophes) {
  struct Case {
    std::string label, a, b;
    bool same;
  };
  // "don't" must stay one word, unlike "don t". A curly apostrophe must fold to the straight one.
  // Each ideograph is its own word, so "你好" matches "你 好".
  const Case cases[] = {
      {"ASCII case", "Hello World", "hello world", true},
      {"Unicode case", "ÉCOLE Straße", "école straße", true},
      {"Greek case", "ΣΟΦΙΑ", "σοφια", true},
      {"punctuation between words", "hello, world", "hello world", true},
      {"inner apostrophe", "don't", "don t", false},
      {"curly apostrophe is the same word", "don’t", "don't", true},
      {"different words", "hello world", "hello there", false},
      {"ideographs are words of their own", "你好", "你 好", true},
  };
  for (const Case& c : cases) {
    auto a = indices(ExtractFeatures(c.a, 500, kWordUnigrams, 20));
    auto b = indices(ExtractFeatures(c.b, 500, kWordUnigrams, 20));
    EXPECT_EQ(a == b, c.same) << c.label;
  }
}

// Judging by these cases, WindowBytes gives the byte length of the first n tokens, with 0 meaning
// the whole text. Three tokens of "a b c" are "a b", 3 bytes, and 99 tokens is capped at the 5
// bytes there are.
TEST(FeaturesTest, OnlyTheWindowIsRead) {
  // "a b c" is five tokens: three words and two spaces.
  EXPECT_EQ(WindowBytes("a b c", 0), 5u);
  EXPECT_EQ(WindowBytes("a b c", 3), 3u);
  EXPECT_EQ(WindowBytes("a b c", 99), 5u);
  EXPECT_EQ(WindowBytes("", 3), 0u);
  const std::string head = "alpha beta gamma";
  // Five tokens cover exactly "alpha beta gamma" (three words, two spaces), so the added tail must
  // change nothing. With window 0 the tail is read and the indices differ.
  EXPECT_EQ(indices(ExtractFeatures(head + " delta epsilon", 5, kAllGroups, 20)),
            indices(ExtractFeatures(head, 5, kAllGroups, 20)));
  EXPECT_NE(indices(ExtractFeatures(head + " delta epsilon", 0, kAllGroups, 20)),
            indices(ExtractFeatures(head, 0, kAllGroups, 20)));
}

TEST(FeaturesTest, SurfaceHabitsTellTextsApart) {
  const std::string plain = "just a plain little note about lunch today and nothing more";
  // Each variant adds one habit to the plain text: capital and full stop, emoji, link, hashtag and
  // mention, list markers, or an em dash.
  const std::string cases[] = {
      "Just a plain little note about lunch today and nothing more.",
      "just a plain little note about lunch today and nothing more 🎉",
      "just a plain little note about lunch today https://example.org",
      "just a plain little note about lunch today #lunch @friend",
      "- just a plain little note\n- about lunch today and nothing more",
      "just a plain little note — about lunch today and nothing more",
  };
  const auto base = indices(ExtractFeatures(plain, 500, kSurface, 20));
  for (const std::string& c : cases) EXPECT_NE(indices(ExtractFeatures(c, 500, kSurface, 20)), base) << c;
}

TEST(FeaturesTest, InvalidUtf8AndEmptyTextAreHarmless) {
  // kSurface is excluded here, so only the other groups are required to yield nothing for an empty
  // text.
  EXPECT_TRUE(ExtractFeatures("", 500, kAllGroups & ~kSurface, 20).empty());
  // The length 12 keeps the first twelve bytes, "bad ", the two invalid bytes and " bytes". The
  // invalid bytes therefore sit between valid words.
  auto fs = ExtractFeatures(std::string("bad \xff\xfe bytes \xc3", 12), 500, kAllGroups, 20);
  EXPECT_FALSE(fs.empty());
}

}  // namespace
}  // namespace quorvel::evidence
