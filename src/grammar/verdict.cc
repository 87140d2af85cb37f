/*
 * Turns a chain tally into a Verdict, and a Verdict into text and ranking numbers. Score takes
 * per-pass hit rates plus the last pass's mean found depth and long-miss share, and combines their
 * relative distances from fixed centres. The vote's sign picks human or AI, and its size, clamped,
 * gives the confidence. ScoreTroll then adds a manipulation score from a separate tally to the
 * same Verdict.
 */
#include "grammar/verdict.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace quorvel::grammar {

namespace {

// Half the sum of the deep-walk and long-miss votes, AI positive.
double combinedVote(double deepWalk, double longMissRate) {
  // Each term is the relative distance from its centre: DeepWalk 1.5 and rate 0.4 give (0.18/1.32
  // + 0.09/0.31)/2 ≈ 0.213, which Score turns into confidence 0.64, "AI (64%)".
  return 0.5 * ((deepWalk - walkCenter) / walkCenter + (longMissRate - missCenter) / missCenter);
}

}  // namespace


Verdict Score(const ChainTally& t) {
  Verdict v;
  if (t.Passes.empty()) {
    v.Label = "no data";
    return v;
  }
  for (const PassCounts& ps : t.Passes) {
    // A pass with no events counts as 0 rather than dividing by zero.
    v.PassHits.push_back(ps.Total > 0 ? static_cast<double>(ps.Bonded) / static_cast<double>(ps.Total) : 0);
  }
  v.DeepWalk = t.Found > 0 ? static_cast<double>(t.FoundSteps) / static_cast<double>(t.Found) : 0;
  v.LongMissRate = t.Missed > 0 ? static_cast<double>(t.LongMissed) / static_cast<double>(t.Missed) : 0;

  double combined = combinedVote(v.DeepWalk, v.LongMissRate);
  // A vote of exactly 0 counts as AI, not human.
  v.Human = combined < 0;
  v.Confidence = std::clamp(confidenceGain * std::fabs(combined), 0.0, 1.0);
  v.Label = base::Format(v.Human ? "HUMAN (%.0f%%)" : "AI (%.0f%%)", v.Confidence * 100);
  return v;
}


void ScoreTroll(Verdict& v, const ChainTally& t) {
  const PassCounts* lastLive = nullptr;
  for (const PassCounts& ps : t.Passes) {
    // Keeps the last pass that had any events, then requires it to be the final pass; trailing
    // empty passes force a zero score.
    if (ps.Total > 0) lastLive = &ps;
  }
  if (lastLive == nullptr) return;
  if (lastLive != &t.Passes.back()) {
    v.TrollScore = 0;
    return;
  }
  double deepRate = static_cast<double>(lastLive->Bonded) / static_cast<double>(lastLive->Total);
  if (deepRate <= trollHitFloor) {
    v.TrollScore = 0;
    return;
  }
  // Example: a hit rate of 0.75 gives (0.75 − 0.67) / 0.13 ≈ 0.615, labelled "MANIPULATION (62%)";
  // rates of 0.80 and above clamp to 1.
  v.TrollScore = std::clamp((deepRate - trollHitFloor) / trollSpan, 0.0, 1.0);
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
  if (Evidence) {
    out += base::Format("  evidence score:   %+.2f", *Evidence);
    out += *Evidence < 0 ? " (human range)\n" : " (AI range)\n";
  }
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

bool Publishes(const Verdict& v, double threshold) {
  // A NaN confidence compares false.
  return !v.Human && v.Confidence >= threshold;
}

double SignedConfidence(const Verdict& v) { return v.Human ? -v.Confidence : v.Confidence; }

double CombinedVote(const Verdict& v) {
  // -1 is the lowest vote the two measures can produce (both at 0), so a no-data verdict ranks
  // with the most human-looking texts.
  if (v.Label == "no data") return -1;
  if (v.Evidence) return *v.Evidence;
  return combinedVote(v.DeepWalk, v.LongMissRate);
}

}  // namespace quorvel::grammar
