// A word-level Markov chain: the weak stand-in for machine-written text that
// evaluation can use where no text written by a language model exists. It
// learns which word follows each run of `order` words in human texts and
// writes new texts of the same lengths by walking those transitions from
// seeded draws. Such text keeps the local word statistics of its source and
// loses everything longer-range; it is not what a language model writes.
//
// Thread safety: a MarkovText is read-only once built.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvel::train {

class MarkovText {
 public:
  MarkovText(const std::vector<std::string>& texts, int order);

  // `count` texts; the i-th mirrors the word count of source text i (cycling).
  std::vector<std::string> Generate(size_t count, uint64_t seed) const;

 private:
  using State = std::vector<std::string>;
  int order_;
  std::vector<size_t> lengths_;                        // words per source text
  std::vector<State> starts_;                          // each text's opening words
  std::map<State, std::vector<std::string>> follow_;  // words seen after each state
};

}  // namespace quorvel::train
