#include "grammar/verdict.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"
#include "grammar/event.h"

namespace quorvel::grammar {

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
    if (ev.Type == probe::EventBonded) continue;
    // The miss's reclassified tag is base + ".miss"; the base decides.
    std::string_view base = eventBase(ev);
    ++misses;
    if (base == "w4" || base == "w5") ++longMisses;
  }
  if (misses == 0) return 0;
  return static_cast<double>(longMisses) / static_cast<double>(misses);
}

Verdict Score(std::span<const PassStats> stats) {
  Verdict v;
  if (stats.empty()) {
    v.Label = "no data";
    return v;
  }
  for (const PassStats& ps : stats) {
    v.PassHits.push_back(ps.Total > 0 ? static_cast<double>(ps.Bonded) / static_cast<double>(ps.Total) : 0);
  }
  const PassStats& last = stats.back();
  int64_t found = 0, steps = 0;
  for (const probe::Event& ev : last.Events) {
    if (ev.Type != probe::EventBonded) continue;
    ++found;
    steps += ev.Steps;
  }
  v.DeepWalk = found > 0 ? static_cast<double>(steps) / static_cast<double>(found) : 0;
  v.LongMissRate = longMissFraction(last.Events);

  double walkVote = (v.DeepWalk - walkCenter) / walkCenter;
  double missVote = (v.LongMissRate - missCenter) / missCenter;
  double combined = 0.5 * (walkVote + missVote);
  v.Human = combined < 0;
  v.Confidence = std::clamp(confidenceGain * std::fabs(combined), 0.0, 1.0);
  v.Label = base::Format(v.Human ? "HUMAN (%.0f%%)" : "AI (%.0f%%)", v.Confidence * 100);
  return v;
}

void ScoreTroll(Verdict& v, std::span<const PassStats> stats) {
  const PassStats* lastLive = nullptr;
  for (const PassStats& ps : stats) {
    if (ps.Total > 0) lastLive = &ps;
  }
  if (lastLive == nullptr) return;
  if (lastLive != &stats.back()) {
    v.TrollScore = 0;
    return;
  }
  double deepRate = static_cast<double>(lastLive->Bonded) / static_cast<double>(lastLive->Total);
  if (deepRate <= trollThreshold) {
    v.TrollScore = 0;
    return;
  }
  v.TrollScore = std::clamp((deepRate - trollThreshold) / trollSpan, 0.0, 1.0);
  v.TrollLabel = base::Format("MANIPULATION (%.0f%%)", v.TrollScore * 100);
}

std::string Verdict::String(std::string_view projectLink) const {
  std::string out = base::Format("verdict: %s", Label);
  if (!TrollLabel.empty()) out += base::Format(" | %s", TrollLabel);
  out += "\n";
  out += base::Format("  deep walk avg:    %.2f", DeepWalk);
  out += DeepWalk <= walkCenter ? " (human range)\n" : " (AI range)\n";
  out += base::Format("  long-miss rate:   %.1f%%", LongMissRate * 100);
  out += LongMissRate <= missCenter ? " (human range)\n" : " (AI range)\n";
  out += "  pass hit rates:  ";
  for (size_t i = 0; i < PassHits.size(); ++i) {
    if (i > 0) out += " → ";
    out += base::Format("%.0f%%", PassHits[i] * 100);
  }
  out += "\n";
  if (!TrollLabel.empty()) out += base::Format("  troll match:     %.1f%%\n", TrollScore * 100);
  out += "\n";
  out += projectLink;
  out += "\n";
  return out;
}

}  // namespace quorvel::grammar
