// Growing a chain from a corpus, start to end: the held-out share is set
// aside, a calibration share is drawn from the rest, the free parameters are
// calibrated on it (those the caller did not fix), and the chain is grown
// from the remaining texts with the chosen parameters.
//
// Thread safety: one call at a time per Progress; the result belongs to the
// caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "detect/defaults.h"
#include "train/calibrate.h"
#include "train/grow.h"

namespace quorvel::train {

struct GrowOptions {
  int64_t passes = detect::kDefaultPasses;
  uint64_t seed = 0;
  int64_t holdOut = 10;      // percent of texts held out for evaluation
  int64_t calibration = 15;  // percent of the rest used to calibrate
  double threshold = detect::kDefaultThreshold;
  double quantile = 0.99;
  // Fixed parameters; 0 (growSteps: -1) leaves a parameter to calibration.
  int64_t sites = 0;
  double fill = 0;
  int64_t growSteps = -1;
  double spread = 0;
  double longBoost = 0;
  int threads = 2;
};

struct GrowReport {
  int64_t texts = 0, heldOut = 0, calibrationTexts = 0, growthTexts = 0;
  bool calibrated = false;
  Calibration calibration;
  ChainParams params;
  GrownChain chain;
};

// The most sites per lattice that growing accepts. A chain holds `passes`
// lattices of this many nodes each, and a node takes a few hundred bytes:
// 8 passes at this size already need gigabytes, and a larger size would end
// in an allocation failure part way through growing instead of an error.
inline constexpr int64_t kMaxSites = 1'000'000;

// Refuses options outside their ranges, with a text naming the flag:
// passes 1 to 64, sites 0 to kMaxSites, fill and spread 0 to 1, long boost 0
// or 1 to 100, grow steps -1 to 3, hold-out and calibration 0 to 100 percent,
// quantile strictly between 0 and 1. NaN is out of every range.
base::Result<void> CheckOptions(const GrowOptions& opt);

// The default grid of each free parameter.
std::vector<int64_t> DefaultSites();
std::vector<double> DefaultFills();
std::vector<int64_t> DefaultGrowSteps();
std::vector<double> DefaultSpreads();
std::vector<double> DefaultLongBoosts();

// Grows the chain, writing a progress bar to `progressFd` when it is not -1.
// Fails, before any lattice is grown, on options CheckOptions refuses, when
// no text is left to grow from, and when calibration has a grid to choose
// from but the calibration share holds no text of kMinContent bytes or more
// (choosing among candidates by no evidence would keep an arbitrary one).
base::Result<GrowReport> GrowFromCorpus(std::vector<std::string> texts, const GrowOptions& opt,
                                        int progressFd = -1);

}  // namespace quorvel::train
