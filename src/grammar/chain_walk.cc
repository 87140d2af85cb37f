#include "grammar/chain_walk.h"

#include "grammar/event.h"

namespace quorvel::grammar {

std::vector<PassStats> WalkChain(std::stop_token stop, const LatticeChain& chain,
                                 std::span<const axiom::ElementPtr> tokens, int64_t maxSteps,
                                 probe::RandomPicks& picks) {
  probe::Config cfg;
  cfg.MaxSteps = maxSteps;
  cfg.Workers = 1;
  std::vector<PassStats> stats;
  stats.reserve(chain.size());
  std::vector<axiom::ElementPtr> elems;
  for (size_t p = 0; p < chain.size(); ++p) {
    std::span<const axiom::ElementPtr> input = p == 0 ? tokens : std::span<const axiom::ElementPtr>(elems);
    std::vector<probe::Event> events;
    events.reserve(input.size());
    probe::seqProbeEach(stop, *chain[p], input, cfg, [&](probe::Event&& ev) { events.push_back(std::move(ev)); },
                        picks);
    if (p + 1 < chain.size()) {
      elems.clear();
      elems.reserve(events.size());
      for (const probe::Event& ev : events) elems.push_back(ClassifyEvent(ev));
    }
    stats.push_back(MakePassStats(std::move(events)));
  }
  return stats;
}

double SignedConfidence(const Verdict& v) { return v.Human ? -v.Confidence : v.Confidence; }

double CombinedVote(const Verdict& v) {
  if (v.Label == "no data") return -1;
  return 0.5 * ((v.DeepWalk - walkCenter) / walkCenter + (v.LongMissRate - missCenter) / missCenter);
}

}  // namespace quorvel::grammar
