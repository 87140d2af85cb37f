/*
 * Scores a text with the linear evidence model and turns the score into a verdict: Score extracts
 * features with the model's own groups and table size, Raw takes their dot product with the
 * weights, and Decide reads the calibrated log-odds.
 */
#include "evidence/model.h"

#include <cmath>

#include "base/format.h"

namespace quorvel::evidence {

int64_t Model::StoredWeights() const {
  int64_t n = 0;
  for (float w : weights) n += w != 0;
  return n;
}

double Model::Raw(const std::vector<Feature>& features) const {
  double sum = 0;
  // Indexes the weights directly, so it needs 2^tableBits weights; features extracted with the
  // model's own tableBits stay below that.
  for (const Feature& f : features) sum += static_cast<double>(weights[f.index]) * f.value;
  return sum;
}

double Model::Score(std::string_view text, int64_t window) const {
  return scale * Raw(ExtractFeatures(text, window, groups, tableBits)) + bias;
}

void Decide(grammar::Verdict& v, double logOdds) {
  v.Evidence = logOdds;
  // tanh(z/2) is 2p - 1 for p = 1 / (1 + e^-z), without overflow for large |z|.
  const double signedConfidence = std::tanh(logOdds / 2);
  // A log-odds of exactly 0 reads as AI, with confidence 0.
  v.Human = logOdds < 0;
  v.Confidence = std::fabs(signedConfidence);
  v.Label = base::Format(v.Human ? "HUMAN (%.0f%%)" : "AI (%.0f%%)", v.Confidence * 100);
}

}  // namespace quorvel::evidence
