// The walk of a design's passes worked out from its structure, for the
// search: with one site per tag, the breadth-first search from the cursor
// finds the next token at the distance between two sites (Design's header
// says why), so each search is one table lookup. The random walks that find
// a tag's site when there is no cursor, or after a miss, are the probe's own,
// on the lattice's compact form, with the text's own picks. One shortcut:
// for a tag without a site the probe walks its 100 sites in vain, and the
// model skips that walk (the result is known), so it draws fewer picks and
// later walks see other picks than the probe's. Those walks nearly always
// reach their site whatever the picks, so the votes agree for nearly every
// text (a test holds the model to that, and the tool measures the design it
// keeps with the walk itself).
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

// Combined votes of the prepared texts under the model: JudgeDesign's.
std::vector<double> ModelVotes(const Design& d, const LabelledTexts& texts, int threads);

}  // namespace quorvel::train
