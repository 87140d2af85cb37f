// Walking texts through a chain as the detector does: the same window, the
// same chain walk with the probe's depth, the same text-seeded random picks
// and the same scoring, so a figure measured here is what the service
// publishes for the same text.
//
// Thread safety: the chain is only read; each call uses its own picks.
#pragma once

#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "detect/defaults.h"
#include "grammar/chain_walk.h"
#include "grammar/verdict.h"
#include "lattice/lattice.h"
#include "probe/seqprobe.h"

namespace quorvel::train {

using Chain = grammar::LatticeChain;
using grammar::kProbeSteps;
using grammar::SignedConfidence;

// The service's default token window.
inline constexpr int64_t kWindow = detect::kDefaultWindow;

// The events of probing `l` with `elems` (the cursor starts afresh).
std::vector<probe::Event> ProbeSeeded(const lattice::Lattice& l, std::span<const axiom::ElementPtr> elems,
                                      int64_t maxSteps, probe::RandomPicks& picks);

// The compact form of a chain built here (far below the form's limits).
grammar::CompactChain Compacted(const Chain& chain);

}  // namespace quorvel::train
