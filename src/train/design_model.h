// The walk of a design's passes worked out from its structure alone, for
// the search: with one site per tag and every part of a lattice reachable by
// the relocating walk, a token's outcome depends only on its tag and on the
// tag of the token before it (Design's header says why), so a pass is one
// table lookup per token instead of a breadth-first search.
//
// It leaves out one thing the probe does: the random walk that finds a tag's
// site when the cursor is lost gives up after 100 sites, which on the small
// designed lattices is rare. The search ranks candidates with this model and
// measures the design it keeps with the real walk (JudgeDesign).
//
// Thread safety: plain values; ModelVotes runs `threads` threads of its own
// over read-only inputs.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "train/design.h"
#include "train/design_search.h"

namespace quorvel::train {

// What one designed pass does with a step from tag a to tag b.
struct StepTable {
  // depth[a][b]: 0..2 found at that depth, 3 missed; row kNoCursor is the
  // step from a lost cursor (the first token, or after a tag with no site).
  static constexpr size_t kNoCursor = kEventTags;
  std::array<std::array<uint8_t, kEventTags>, kEventTags + 1> depth{};
  std::array<bool, kEventTags> present{};
};

StepTable StepTableOf(const DesignedPass& p);

// Combined votes of the prepared texts under the model.
std::vector<double> ModelVotes(const Design& d, const LabelledTexts& texts, int threads);

}  // namespace quorvel::train
