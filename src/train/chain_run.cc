/*
 * Helpers that run a chain's lattices the way the detector does: a seeded probe whose events are
 * collected in order, and the compact form of a chain.
 */
#include "train/chain_run.h"

#include <stop_token>

#include "enzyme/text.h"
#include "probe/text_picks.h"

namespace quorvel::train {

std::vector<probe::Event> ProbeSeeded(const lattice::Lattice& l, std::span<const axiom::ElementPtr> elems,
                                      int64_t maxSteps, probe::RandomPicks& picks) {
  std::vector<probe::Event> events;
  events.reserve(elems.size());
  probe::Config cfg;
  cfg.MaxSteps = maxSteps;
  // A default-constructed stop_token can never be stopped, so nothing cuts this probe short.
  probe::seqProbeEach(std::stop_token(), l, elems, cfg, [&](probe::Event&& ev) { events.push_back(std::move(ev)); },
                      picks);
  return events;
}

grammar::CompactChain Compacted(const Chain& chain) { return grammar::CompactChainOf(chain).value(); }

}  // namespace quorvel::train
