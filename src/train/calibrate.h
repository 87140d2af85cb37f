// Calibration: choosing a chain's free parameters on a share of the corpus
// that the chain is not grown from.
//
// The scoring centres are fixed, so what can be chosen is the shape of the
// chain: sites per lattice, how full the lattices are, and the probe depth
// that later generations are grown with. Emptier lattices make searches reach
// deeper and miss more, which moves every text towards the AI side; fuller
// ones move them towards the human side. Each candidate of the grid is grown
// and judges the calibration texts (with seeded walks); its figure is the
// highest, over the length bands, of the human texts' `quantile` of signed
// confidence. Candidates whose figure stays below the publishing threshold
// keep the false-accusation goal; of those, the one whose figure comes
// closest to the threshold is the most sensitive and is chosen. When no
// candidate keeps the goal, the one with the lowest figure is chosen and the
// result says so.
//
// Thread safety: Calibrate runs its candidates on up to `threads` threads of
// its own; each candidate has its own seeded picks, so the result does not
// depend on the number of threads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/defaults.h"
#include "train/grow.h"

namespace quorvel::train {

struct CalibrationOptions {
  int64_t passes = detect::kDefaultPasses;
  uint64_t seed = 0;
  double threshold = detect::kDefaultThreshold;
  double quantile = 0.99;
  std::vector<int64_t> sites;
  std::vector<double> fills;
  std::vector<int64_t> growSteps;
  std::vector<double> spreads;
  std::vector<double> longBoosts;
  int threads = 2;
};

struct CandidateResult {
  ChainParams params;
  double figure = 0;  // highest per-band quantile of signed confidence
  double published = 0;  // share of calibration texts published as AI
  bool keepsGoal = false;
};

struct Calibration {
  ChainParams chosen;
  bool keepsGoal = false;
  std::vector<CandidateResult> tried;  // in grid order
};

// Signed confidences of `texts` judged by `chain` as the service judges them.
std::vector<double> JudgeAll(const Chain& chain, const std::vector<std::string>& texts);

// The highest per-length-band `quantile` of `signedConf` (bands with at
// least 20 texts count; with none, the quantile of all texts).
double WorstBandQuantile(const std::vector<std::string>& texts, const std::vector<double>& signedConf,
                         double quantile);

// Tries every candidate of the grid (sites x fills x growSteps). The
// calibration texts must not be empty: with none, every candidate's figure
// would be 0 and the choice arbitrary (GrowFromCorpus refuses that case).
Calibration Calibrate(const Stream& growTokens, const std::vector<std::string>& calibrationTexts,
                      const CalibrationOptions& opt, Progress* progress = nullptr);

}  // namespace quorvel::train
