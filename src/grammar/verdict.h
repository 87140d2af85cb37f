// Scoring: a chain walk's tally becomes a Verdict, and a Verdict becomes
// the text that every published verdict event carries.
//
// Two measures of the last pass vote for human or AI: the mean search depth of
// the tokens that were found (DeepWalk) and the share of long words among the
// tokens that were missed (LongMissRate). Each is compared with a fixed centre
// calibrated on the trained models; the manipulation score uses only the hit
// rate of the manipulation chain's last pass.
//
// Numbers in labels and texts are printed through printf's %.0f/%.1f/%.2f,
// which round exact binary ties to even (62.5 prints "62").
//
// Thread safety: all functions are pure; ChainTally and Verdict are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::grammar {

// The counts of one pass.
struct PassCounts {
  int64_t Bonded = 0;   // found
  int64_t Expired = 0;  // not found
  int64_t Total = 0;    // all events
};

// Everything a verdict is scored from, without the events themselves: the
// counts of every pass, and of the last pass the found events with the sum
// of their Steps and the missed events with how many of them were long words
// (base class "w4" or "w5").
struct ChainTally {
  std::vector<PassCounts> Passes;
  int64_t Found = 0;
  int64_t FoundSteps = 0;
  int64_t Missed = 0;
  int64_t LongMissed = 0;
};

struct Verdict {
  bool Human = false;
  double Confidence = 0;    // 0..1
  double DeepWalk = 0;      // mean Steps of the last pass's found events
  double LongMissRate = 0;  // 0..1
  std::vector<double> PassHits;
  std::string Label;  // "HUMAN (n%)", "AI (n%)" or "no data"
  double TrollScore = 0;  // 0..1
  std::string TrollLabel;  // "MANIPULATION (n%)", or empty when not scored
  // Set when an evidence model decided Human and Confidence: its log-odds
  // that the text is machine-written (evidence/model.h). Unset, the verdict
  // is the chain walk's alone and its text has no evidence line.
  std::optional<double> Evidence = std::nullopt;

  // The multi-line verdict text, ending with a line holding `projectLink`.
  // The link is the deployment's, so the caller brings it.
  std::string String(std::string_view projectLink) const;
};

// Deep-walk value at which its vote is 0.
inline constexpr double walkCenter = 1.32;
// Long-miss rate at which its vote is 0.
inline constexpr double missCenter = 0.31;
inline constexpr double confidenceGain = 3;
// Last-pass hit rate above which a manipulation score is set, and the rise
// from there to a score of 1.
inline constexpr double trollHitFloor = 0.67;
inline constexpr double trollSpan = 0.13;

// The verdict of a chain's tally; "no data" for no passes.
Verdict Score(const ChainTally& t);

// Sets TrollScore (and, when the score is positive, TrollLabel) from the
// manipulation chain's tally. Leaves `v` unchanged when no pass has events;
// sets a zero score when the last pass has none though an earlier one has.
void ScoreTroll(Verdict& v, const ChainTally& t);

// The publish rule for a judged text: the verdict says AI with a confidence
// at or above `threshold`. A confidence that is not a number never publishes.
bool Publishes(const Verdict& v, double threshold);

// The verdict's signed confidence: +Confidence when it says AI, -Confidence
// when it says human. A text is published as AI when this reaches the
// threshold.
double SignedConfidence(const Verdict& v);

// The combined vote behind a verdict before it is made a confidence: half
// the sum of the deep-walk and long-miss votes, AI positive. The confidence
// is three times its size, limited to 1, so a text is published at
// threshold t exactly when this is at least t / 3; unlike the confidence it
// does not saturate, so it ranks texts that both call AI (100%). A verdict
// that an evidence model decided ranks by its log-odds instead.
double CombinedVote(const Verdict& v);

}  // namespace quorvel::grammar
