// The walk a chain's compact form replaced, kept as the oracle that tests
// and benchmarks measure the service's walk against: the sequence probe over
// the node graph itself, every event of every pass kept, and the verdict
// scored from those events.
//
// Thread safety: as the probe's; the chain is only read.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

#include "axiom/axiom.h"
#include "grammar/chain_walk.h"
#include "grammar/verdict.h"
#include "probe/seqprobe.h"

namespace quorvel::grammar {

// The statistics of one probe pass.
struct PassStats {
  std::vector<probe::Event> Events;  // every event of the pass, in input order
  int64_t Bonded = 0;               // events of type EventBonded
  int64_t Expired = 0;              // events of type EventExpired
  int64_t Total = 0;                // all events
};

// Counts a pass's events into its statistics (taking the events).
PassStats MakePassStats(std::vector<probe::Event> events);

// The tally of a chain's pass statistics.
ChainTally TallyOf(std::span<const PassStats> stats);

// The verdict of a chain's passes; "no data" for no passes.
Verdict Score(std::span<const PassStats> stats);

// ScoreTroll from the manipulation chain's passes.
void ScoreTroll(Verdict& v, std::span<const PassStats> stats);

// The share of misses among `events` whose base class is "w4" or "w5"; 0 when
// nothing was missed.
double longMissFraction(std::span<const probe::Event> events);

// The same walk over the node graph itself, keeping every event of every
// pass: pass 1 probes `tokens`, each later pass the previous pass's events
// reclassified (ClassifyEvent). For the same picks it gives the events, and
// so the verdict, of WalkChain over the chain's compact form; tests and
// benchmarks measure the compact walk against it.
std::vector<PassStats> WalkLatticeChain(std::stop_token stop, const LatticeChain& chain,
                                        std::span<const axiom::ElementPtr> tokens, int64_t maxSteps,
                                        probe::RandomPicks& picks);

}  // namespace quorvel::grammar
