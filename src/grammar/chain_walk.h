// One chain walk, shared by the detector and the model tool: a token list
// walked through a chain of lattices pass by pass (pass 1 with the tokens,
// each later pass with the previous pass's events reclassified as
// ".hit"/".miss"), every random pick drawn from the caller's source.
//
// Thread safety: the lattices are only read; each call uses its own picks.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "axiom/axiom.h"
#include "grammar/verdict.h"
#include "lattice/lattice.h"
#include "probe/seqprobe.h"

namespace quorvel::grammar {

using LatticeChain = std::vector<std::unique_ptr<lattice::Lattice>>;

// The detector's probe depth.
inline constexpr int64_t kProbeSteps = 3;

// The statistics of every pass of `chain` over `tokens`. `stop` is checked
// before each probed element: once it fires, the remaining elements and
// passes get no events.
std::vector<PassStats> WalkChain(std::stop_token stop, const LatticeChain& chain,
                                 std::span<const axiom::ElementPtr> tokens, int64_t maxSteps,
                                 probe::RandomPicks& picks);

// The verdict's signed confidence: +Confidence when it says AI, -Confidence
// when it says human. A text is published as AI when this reaches the
// threshold.
double SignedConfidence(const Verdict& v);

// The combined vote behind a verdict before it is made a confidence: half
// the sum of the deep-walk and long-miss votes, AI positive. The confidence
// is three times its size, limited to 1, so a text is published at
// threshold t exactly when this is at least t / 3; unlike the confidence it
// does not saturate, so it ranks texts that both call AI (100%).
double CombinedVote(const Verdict& v);

}  // namespace quorvel::grammar
