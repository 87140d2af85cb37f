// The evidence model: a linear model over a text's features (features.h)
// whose output is a calibrated log-odds that the text was written by a
// language model, and the verdict that log-odds makes.
//
// A model is trained by the model tool (train/evidence_fit.h), stored in a
// chain's model store beside the generations (document.h) and, when the
// service judges with `-scoring evidence`, decides a verdict's Human and
// Confidence in place of the chain walk's votes.
//
// Thread safety: a Model is only read once built; any number of threads may
// score with one model at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "evidence/features.h"
#include "grammar/verdict.h"

namespace quorvel::evidence {

struct Model {
  uint32_t groups = kAllGroups;  // FeatureGroup bits the weights were trained on
  uint32_t tableBits = 20;       // the table holds 2^tableBits weights
  // Calibration: log-odds = scale * (weights . features) + bias.
  double scale = 1;
  double bias = 0;
  std::vector<float> weights;  // 2^tableBits entries
  // How the model was made: corpus digests, options, seed, held-out figures.
  std::string provenance;

  // How many weights are not zero: what a stored document holds.
  int64_t StoredWeights() const;

  // The weights' dot product with `features`, before calibration.
  double Raw(const std::vector<Feature>& features) const;
  // The calibrated log-odds of `text`'s first `window` tokens (all when
  // `window` is 0 or less): positive reads as machine-written.
  double Score(std::string_view text, int64_t window) const;
};

// Sets v's Human, Confidence and Label from the evidence `logOdds` and keeps
// it in v.Evidence; the chain's own measures stay as they are. A text reads
// as human when the log-odds is below 0; the confidence is |2p - 1| for the
// probability p the log-odds gives, so a verdict publishes at threshold t
// exactly when p >= (1 + t) / 2, and a higher threshold never publishes
// more.
void Decide(grammar::Verdict& v, double logOdds);

}  // namespace quorvel::evidence
