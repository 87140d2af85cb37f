/*
 * Builds a word-level Markov chain of a given order from texts and writes new texts from seeded
 * draws over it. The constructor splits each text on whitespace and keeps its word count, its
 * first order_ words and, for each window of order_ words, the word that follows it. Generate
 * starts each text at a drawn opening, then draws a follower of the current window and slides the
 * window on until the wanted count is reached.
 */
#include "train/markov.h"

#include <cctype>

#include "train/picks.h"

namespace quorvel::train {
namespace {

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

}  // namespace

MarkovText::MarkovText(const std::vector<std::string>& texts, int order) : order_(order < 1 ? 1 : order) {
  const auto k = static_cast<size_t>(order_);
  for (const std::string& t : texts) {
    std::vector<std::string> ws = words(t);
    // A text needs more than order_ words to give a transition; shorter ones add no length or
    // opening, so lengths_ indexes only kept texts.
    if (ws.size() <= k) continue;
    lengths_.push_back(ws.size());
    starts_.emplace_back(ws.begin(), ws.begin() + static_cast<std::ptrdiff_t>(k));
    for (size_t i = k; i < ws.size(); ++i) {
      State s(ws.begin() + static_cast<std::ptrdiff_t>(i - k), ws.begin() + static_cast<std::ptrdiff_t>(i));
      // Repeats are kept, so a follower seen twice after a state is drawn twice as often.
      follow_[std::move(s)].push_back(ws[i]);
    }
  }
}

std::vector<std::string> MarkovText::Generate(size_t count, uint64_t seed) const {
  std::vector<std::string> out;
  if (starts_.empty()) return out;
  SeededPicks picks(DeriveSeed(seed, "markov"));
  for (size_t n = 0; n < count; ++n) {
    // Each kept length exceeds order_, so the opening alone never reaches want.
    const size_t want = lengths_[n % lengths_.size()];
    std::string text;
    size_t have = 0;
    auto add = [&](const std::string& w) {
      if (!text.empty()) text += ' ';
      text += w;
      ++have;
    };
    State state = starts_[picks.Below(starts_.size())];
    for (const std::string& w : state) add(w);
    while (have < want) {
      auto it = follow_.find(state);
      if (it == follow_.end()) {
        // A dead end (some text's last words): go on from an opening.
        state = starts_[picks.Below(starts_.size())];
        // The whole new opening becomes the state even when want stops the copying partway.
        for (size_t j = 0; j < state.size() && have < want; ++j) add(state[j]);
        continue;
      }
      const std::string& next = it->second[picks.Below(it->second.size())];
      add(next);
      state.erase(state.begin());
      state.push_back(next);
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace quorvel::train
