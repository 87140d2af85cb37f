#include "train/chain_run.h"

#include <stop_token>

#include "enzyme/text.h"
#include "grammar/event.h"

namespace quorvel::train {

std::vector<grow::Event> ProbeSeeded(const lattice::Lattice& l, std::span<const axiom::ElementPtr> elems,
                                     int64_t maxSteps, grow::RandomPicks& picks) {
  std::vector<grow::Event> events;
  events.reserve(elems.size());
  grow::Config cfg;
  cfg.MaxSteps = maxSteps;
  cfg.Workers = 1;
  grow::seqProbeEach(std::stop_token(), l, elems, cfg, [&](grow::Event&& ev) { events.push_back(std::move(ev)); },
                     picks);
  return events;
}

std::vector<grammar::PassStats> RunChainSeeded(const Chain& chain, std::span<const axiom::ElementPtr> tokens,
                                               grow::RandomPicks& picks, size_t passes) {
  if (passes == 0 || passes > chain.size()) passes = chain.size();
  std::vector<grammar::PassStats> stats;
  std::vector<axiom::ElementPtr> elems;
  for (size_t p = 0; p < passes; ++p) {
    std::span<const axiom::ElementPtr> input = p == 0 ? tokens : std::span<const axiom::ElementPtr>(elems);
    std::vector<grow::Event> events = ProbeSeeded(*chain[p], input, kProbeSteps, picks);
    if (p + 1 < passes) {
      elems.clear();
      for (const grow::Event& ev : events) elems.push_back(grammar::ClassifyEvent(ev));
    }
    stats.push_back(grammar::MakePassStats(std::move(events)));
  }
  return stats;
}

grammar::Verdict JudgeSeeded(const Chain& chain, std::string_view text, grow::RandomPicks& picks) {
  std::vector<axiom::ElementPtr> tokens = enzyme::Text().DigestAll(text, kWindow);
  return grammar::Score(RunChainSeeded(chain, tokens, picks));
}

double SignedConfidence(const grammar::Verdict& v) { return v.Human ? -v.Confidence : v.Confidence; }

}  // namespace quorvel::train
