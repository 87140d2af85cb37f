/*
 * Runs the sequence probe over each lattice of a chain in order and keeps every event of every
 * pass. Each pass after the first probes the previous pass's events, turned back into elements by
 * ClassifyEvent. MakePassStats counts a pass's events. TallyOf condenses a chain's passes into a
 * ChainTally: counts for every pass, plus found, missed and long-missed totals taken from the last
 * pass alone. Score and ScoreTroll only forward that tally to their ChainTally overloads.
 */
#include "support/node_graph_walk.h"

#include "grammar/event.h"

namespace quorvel::grammar {

// The events are taken by value so a caller can move them in. Bonded and Expired are counted
// separately, and an event of any other type adds only to Total.
PassStats MakePassStats(std::vector<probe::Event> events) {
  PassStats ps;
  for (const probe::Event& ev : events) {
    if (ev.Type == probe::EventBonded) ++ps.Bonded;
    if (ev.Type == probe::EventExpired) ++ps.Expired;
  }
  ps.Total = static_cast<int64_t>(events.size());
  ps.Events = std::move(events);
  return ps;
}

double longMissFraction(std::span<const probe::Event> events) {
  int64_t misses = 0, longMisses = 0;
  for (const probe::Event& ev : events) {
    // Every event that is not bonded counts as a miss, expired ones included. For example, 4
    // misses of which 1 has a long base give 0.25.
    if (ev.Type == probe::EventBonded) continue;
    // The miss's reclassified tag is base + ".miss"; the base decides.
    ++misses;
    if (IsLongWordTag(eventBase(ev))) ++longMisses;
  }
  // With no misses the share is 0 rather than a division by zero.
  if (misses == 0) return 0;
  return static_cast<double>(longMisses) / static_cast<double>(misses);
}

ChainTally TallyOf(std::span<const PassStats> stats) {
  ChainTally t;
  for (const PassStats& ps : stats) t.Passes.push_back({ps.Bonded, ps.Expired, ps.Total});
  if (stats.empty()) return t;
  // Only the last pass decides found, missed and long-missed; earlier passes add only their
  // per-pass counts above.
  for (const probe::Event& ev : stats.back().Events) {
    if (ev.Type == probe::EventBonded) {
      ++t.Found;
      t.FoundSteps += ev.Steps;
    } else {
      ++t.Missed;
      if (IsLongWordTag(eventBase(ev))) ++t.LongMissed;
    }
  }
  return t;
}

Verdict Score(std::span<const PassStats> stats) { return Score(TallyOf(stats)); }

void ScoreTroll(Verdict& v, std::span<const PassStats> stats) { ScoreTroll(v, TallyOf(stats)); }

std::vector<PassStats> WalkLatticeChain(std::stop_token stop, const LatticeChain& chain,
                                        std::span<const axiom::ElementPtr> tokens, int64_t maxSteps,
                                        probe::RandomPicks& picks) {
  probe::Config cfg;
  cfg.MaxSteps = maxSteps;
  std::vector<PassStats> stats;
  stats.reserve(chain.size());
  // The tokens are copied because this list is replaced by each pass's reclassified events.
  std::vector<axiom::ElementPtr> elems(tokens.begin(), tokens.end());
  for (const auto& l : chain) {
    std::vector<probe::Event> events;
    events.reserve(elems.size());
    probe::seqProbeEach(stop, *l, elems, cfg, [&](probe::Event&& ev) { events.push_back(std::move(ev)); }, picks);
    // Cleared only after the probe has read it: the next pass gets one element per event of this
    // pass, in event order.
    elems.clear();
    for (const probe::Event& ev : events) elems.push_back(ClassifyEvent(ev));
    // The events are moved only after they were reclassified above, because the move empties them.
    stats.push_back(MakePassStats(std::move(events)));
  }
  return stats;
}

}  // namespace quorvel::grammar
