// Walking texts through a chain as the detector does (the same window, the
// same probe with MaxSteps 3, the same reclassification between passes and
// the same scoring), but with the probe's random picks drawn from a seeded
// source, so that growing and calibrating are repeatable.
//
// Thread safety: the chain is only read; each call uses its own picks.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "grammar/verdict.h"
#include "grow/seqprobe.h"
#include "lattice/lattice.h"

namespace quorvel::train {

using Chain = std::vector<std::unique_ptr<lattice::Lattice>>;

// The detector's token window and probe depth.
inline constexpr int64_t kWindow = 500;
inline constexpr int64_t kProbeSteps = 3;

// The events of probing `l` with `elems` (the cursor starts afresh).
std::vector<grow::Event> ProbeSeeded(const lattice::Lattice& l, std::span<const axiom::ElementPtr> elems,
                                     int64_t maxSteps, grow::RandomPicks& picks);

// The pass statistics of `tokens` walked through the first `passes` lattices
// of `chain` (all when passes is 0 or more than the chain holds).
std::vector<grammar::PassStats> RunChainSeeded(const Chain& chain, std::span<const axiom::ElementPtr> tokens,
                                               grow::RandomPicks& picks, size_t passes = 0);

// The verdict for one text, as Detect would give it with these picks.
grammar::Verdict JudgeSeeded(const Chain& chain, std::string_view text, grow::RandomPicks& picks);

// The verdict's signed confidence: +Confidence when it says AI, -Confidence
// when it says human. A text is published as AI when this reaches the
// threshold.
double SignedConfidence(const grammar::Verdict& v);

}  // namespace quorvel::train
