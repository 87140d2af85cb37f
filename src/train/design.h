// Designed chains: lattices whose structure is chosen to separate machine
// text from human text, rather than threaded from a corpus.
//
// The scoring of a chain is fixed: the last pass's mean search depth
// (DeepWalk) and the share of long words among its misses (LongMissRate).
// A probe walking a lattice is a small automaton whose state is the site of
// the last match. A designed lattice holds at most one site per tag, so the
// walk is the same for every pick: from the site of the previous token's tag
// the next token is found at the distance between the two sites (0 for the
// same tag, 1 for a direct edge, 2 through a vacant site or a shared
// neighbour) or missed when it lies further away; after a miss the walk
// relocates to the only site of the missed tag (separate parts of a lattice
// meet at a vacant hub, out of the search's reach, so that walk can reach
// every site). A tag without a site is
// always missed and leaves the walk without a cursor, so the token after it
// is found where it stands (depth 0).
//
// So a designed pass decides, per pair of neighbouring tags, whether a step
// is found shallow, found deep or missed, and which tags always miss:
// - the last pass's misses make the long-miss share a density (long words
//   among the tokens chosen to miss, say every punctuation token), which no
//   text can push to 1 on a handful of misses;
// - its depths make the deep-walk mean a weighted share of step kinds;
// - an earlier designed pass marks each token found or missed in its own
//   context, and the pass after it reads that mark (".hit"/".miss"), so the
//   last pass sees a feature of a wider context than one step (a cascade).
//
// A designed chain is `passes - designed` relay lattices followed by the
// designed passes. A relay holds one site per tag, all joined, so every token
// is found and the next pass sees the same classes (all ".hit"). The first
// designed pass therefore reads the seven classes; every later one reads the
// fourteen event tags. The service's pass count must equal the chain's.
//
// A Design is written as a recipe (train/recipe.h).
//
// Thread safety: plain values and functions; built lattices belong to the
// caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "detect/defaults.h"
#include "lattice/lattice.h"
#include "train/chain_run.h"

namespace quorvel::train {

// The classes a first designed pass reads, and the event tags of a later one.
inline constexpr size_t kClassTags = 7;
inline constexpr size_t kEventTags = 14;
inline constexpr int kMaxDesignedPasses = 4;

// One designed lattice: which tags have a site, and how far apart they are.
struct DesignedPass {
  // present[t]: tag t has a site. Tags are the classes w1..w5, punct, space
  // (a first designed pass) or the event tags w1.hit, w1.miss, ... space.miss
  // (a later one), in that order.
  std::vector<uint8_t> present;
  // link[a][b] == link[b][a]: 0 no edge, 1 an edge, 2 a path through a
  // vacant site of its own. The diagonal is 0.
  std::vector<std::vector<uint8_t>> link;

  // Every tag present, every pair joined: a relay's behaviour.
  static DesignedPass Plain(size_t tags);
  size_t Tags() const { return present.size(); }
  bool operator==(const DesignedPass&) const = default;
};

struct Design {
  int64_t passes = detect::kDefaultPasses;
  // The designed passes, in chain order (1 to kMaxDesignedPasses of them, at
  // most `passes`); the first reads the classes, the others event tags.
  std::vector<DesignedPass> designed = {DesignedPass::Plain(kClassTags)};

  // A plain design of `designed` passes at the end of a `passes` chain.
  static Design Plain(int64_t passes, int designed);

  bool operator==(const Design&) const = default;

  // Every setting as one list of small integers, and back: the search walks
  // this list one coordinate at a time. Per designed pass: each tag's
  // presence, then each pair's link (a < b).
  std::vector<int> Coordinates() const;
  void SetCoordinates(const std::vector<int>& c);
  size_t CoordinateCount() const;
  // The values coordinate i may take.
  std::vector<int> Choices(size_t i) const;
  // A short name for coordinate i ("pass 8 link w2.hit~space.miss").
  std::string CoordinateName(size_t i) const;
};

// The tag names of a designed pass that reads `tags` tags (7 or 14), with
// the suffix-free class names for a first pass.
const std::vector<std::string>& DesignedTags(size_t tags);

// The designed lattice of one pass whose tags carry `suffix` ("" for the
// classes at pass 1, ".hit" for classes after relays; event tags carry their
// own), as the service thaws it (frozen and thawed, so its neighbour order
// is the stored one).
std::unique_ptr<lattice::Lattice> BuildDesigned(const DesignedPass& d, std::string_view suffix);
// A relay lattice: one site per tag with `suffix`, every pair joined.
std::unique_ptr<lattice::Lattice> BuildRelay(std::string_view suffix);
// The whole chain: relays, then the designed passes.
Chain BuildDesignedChain(const Design& d);
// The designed passes alone, as a chain of their own (what they do at the
// end of the whole chain, since the relays before them find every token).
Chain BuildDesignedOnly(const Design& d);

}  // namespace quorvel::train
