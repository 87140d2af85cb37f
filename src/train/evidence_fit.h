// Training an evidence model (evidence/model.h) on labelled texts: a
// logistic regression over the texts' hashed features, with a naive Bayes
// over the same features trained beside it as a yardstick.
//
// Every human collection and every machine group weighs the same within its
// class, and the two classes weigh the same, so no single collection, however
// large, decides the model. The regression is fitted by AdaGrad over a seeded
// shuffle with L2 regularisation, then calibrated (one scale and one bias,
// fitted by Newton's method) on a share of the training texts that the fit
// never read; a prior shifts the calibrated log-odds to the share of machine
// text expected among notes. Features are extracted on several threads, each
// text into its own slot; everything else runs on one thread in a fixed
// order, so the same texts, options and seed give the same model, bit for
// bit, on any thread count.
//
// Thread safety: FitEvidence uses its own threads and only reads its inputs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "detect/defaults.h"
#include "evidence/model.h"

namespace quorvel::train {

// The texts of one human collection or machine style group.
struct LabelledGroup {
  std::string name;
  bool machine = false;
  std::vector<std::string> texts;
};

struct EvidenceOptions {
  // Word bigrams are left out by default: on held-out text they lowered the
  // AUROC (0.984 with them, 0.987 without, at 2^20 weights).
  uint32_t groups = evidence::kClassGrams | evidence::kWordUnigrams | evidence::kSurface;
  uint32_t tableBits = 20;
  int64_t window = detect::kDefaultWindow;
  int64_t epochs = 6;
  double learningRate = 0.2;
  double l2 = 1e-6;
  // Texts per group read by the fit at most (spread evenly over the group);
  // groups are weighed alike anyway, so a huge collection adds little.
  int64_t maxPerGroup = 6000;
  int64_t calibrationPct = 15;  // of each group's training texts
  // The share of machine text the calibrated log-odds assume among notes.
  double priorShare = 0.003;
  uint64_t seed = 0;
  int threads = 0;  // 0: the machine's cores
  bool progress = false;
};

// What a fit made and how well each learner ranks its calibration share.
struct EvidenceFit {
  evidence::Model model;    // provenance left to the caller
  evidence::Model bayes;    // the naive Bayes yardstick, uncalibrated
  double calibrationAUROC = 0;       // the regression on the calibration share
  double bayesCalibrationAUROC = 0;  // the naive Bayes on it
  int64_t trainTexts = 0, calibrationTexts = 0;
};

// Fits a model on `groups` (every text is read; hold out before calling).
// Fails when either class has no text.
base::Result<EvidenceFit> FitEvidence(const std::vector<LabelledGroup>& groups, const EvidenceOptions& o);

}  // namespace quorvel::train
