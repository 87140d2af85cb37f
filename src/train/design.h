// Designed chains: lattices whose structure is chosen to separate machine
// text from human text, rather than threaded from a corpus.
//
// The scoring of a chain is fixed: the last pass's mean search depth
// (DeepWalk) and the share of long words among its misses (LongMissRate).
// A probe walking a lattice is a small automaton: its state is the site of
// the last match, and a token is found when a site of its class lies within
// two edges, else it is missed and the walk relocates to some site of that
// class. A Design lays out one site per word class (w1..w5) with its own
// space site, punctuation sites and a sentence-space site, and sets, per
// pair of classes, whether the next word is one or two edges away from the
// space after the previous one or out of reach. So it decides, per kind of
// word-to-word step, whether the step is found shallow, found deep or missed:
// which transitions count towards the AI side (long-word misses, deep finds)
// and which towards the human side (short-word misses, shallow finds).
//
// A designed chain is `passes - 1` relay lattices followed by the designed
// one. A relay holds one site per tag, all joined, so every token is found
// and the next pass sees the same classes (all ".hit"); the last pass then
// carries the design. The service's pass count must equal the chain's.
//
// A Design is written as a recipe: a small text file of "key values..."
// lines that `quorvel-model grow --recipe` turns into a store.
//
// Thread safety: plain values and functions; built lattices belong to the
// caller.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "lattice/lattice.h"
#include "train/chain_run.h"

namespace quorvel::train {

inline constexpr int kWordClasses = 5;  // w1..w5

struct Design {
  int64_t passes = 8;
  // Edges between a word site and its own space site: 1 or 2.
  std::array<int, kWordClasses> spaceDist{1, 1, 1, 1, 1};
  // link[t][u]: edges from the space site of class t to the word site of
  // class u (u != t): 0 out of reach, 1 or 2.
  std::array<std::array<int, kWordClasses>, kWordClasses> link{};
  // Edges from a word site to its punctuation site: 0 none, 1 or 2.
  std::array<int, kWordClasses> punctDist{1, 1, 1, 1, 1};
  // Edges from the sentence-space site (the space after punctuation) to
  // each word site: 0 out of reach, 1 or 2.
  std::array<int, kWordClasses> sentenceLink{};
  // Edges from each punctuation site to the sentence-space site: 1 or 2.
  int punctSpace = 1;

  bool operator==(const Design&) const = default;

  // Every setting as one list of small integers, and back: the search walks
  // this list one coordinate at a time.
  std::vector<int> Coordinates() const;
  void SetCoordinates(const std::vector<int>& c);
  // The values coordinate i may take.
  static std::vector<int> Choices(size_t i);
  static size_t CoordinateCount();
  // A short name for coordinate i ("link w2>w4").
  static std::string CoordinateName(size_t i);
};

// A recipe: the design plus free-form provenance lines carried into the
// store ("key: value").
struct Recipe {
  Design design;
  std::vector<std::pair<std::string, std::string>> provenance;
};

// The recipe text: comment lines ("#"), then one "key values..." line per
// setting, then "provenance KEY: VALUE" lines.
std::string EncodeRecipe(const Recipe& r);
base::Result<Recipe> ParseRecipe(std::string_view text);

// The designed lattice for tags with `suffix` ("" for a first pass, ".hit"
// for a later one), as the service thaws it (frozen and thawed, so its
// neighbour order is the stored one).
std::unique_ptr<lattice::Lattice> BuildDesigned(const Design& d, std::string_view suffix);
// A relay lattice: one site per tag with `suffix`, every pair joined.
std::unique_ptr<lattice::Lattice> BuildRelay(std::string_view suffix);
// The whole chain: relays, then the designed lattice.
Chain BuildDesignedChain(const Design& d);

}  // namespace quorvel::train
