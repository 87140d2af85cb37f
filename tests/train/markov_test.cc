/*
 * Tests MarkovText built with order 2: two calls with the same arguments must return identical
 * texts, each made only of source words, and an empty source must yield nothing.
 */
#include "train/markov.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace quorvel::train {
namespace {

TEST(MarkovText, SeededWordsFromTheSource) {
  const std::vector<std::string> source = {"the cat sat on the mat today", "a dog sat on the log again",
                                           "the bird sat on the wire again"};
  MarkovText chain(source, 2);
  auto a = chain.Generate(20, 7), b = chain.Generate(20, 7);
  EXPECT_EQ(a, b);
  std::set<std::string> vocab;
  for (const auto& s : source) {
    std::istringstream in(s);
    for (std::string w; in >> w;) vocab.insert(w);
  }
  ASSERT_EQ(a.size(), 20u);
  for (const auto& text : a) {
    std::istringstream in(text);
    size_t n = 0;
    for (std::string w; in >> w; ++n) EXPECT_TRUE(vocab.contains(w)) << w;
    EXPECT_EQ(n, 7u) << text;  // every source text has 7 words
  }
  // An empty source gives no texts, even when some are requested.
  EXPECT_TRUE(MarkovText({}, 2).Generate(3, 1).empty());
}

}  // namespace
}  // namespace quorvel::train
