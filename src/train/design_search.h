// Searching a Design: which structure publishes the most machine texts while
// human texts stay under the false-accusation limits.
//
// Limits (train/registers.h): the upper 95% Wilson bound of human
// calibration texts published stays within its register's limit, over all
// bands and over the 50-99 byte band, for each register's collections pooled
// and for every collection large enough to show such a bound at all
// (Checkable). Objective: the share of machine training texts (50+ bytes)
// published at the threshold (their combined vote reaching a third of it)
// under those limits. An infeasible design scores minus its excess over the
// limits, so the search climbs towards feasibility. Ties are broken by
// AUROC.
//
// The search runs in two stages. First for ranking: the mean over the two
// registers of the AUROC of the combined vote (Latin machine texts against
// the register's Latin human texts) plus the share of machine texts at or
// above the lowest vote that keeps the limits. Then, from the best ranking
// design, for the objective itself; the best design that keeps the limits
// among all evaluated is the result.
//
// Candidates are judged with the structural model of the walk
// (train/design_model.h), which is exact but for the relocating walk's
// rare give-ups; the caller measures the result with JudgeDesign.
//
// The search is coordinate ascent over Design's settings from several
// starts (a plain design and seeded random ones), each coordinate tried at
// every value in a seeded order, sweep after sweep until a sweep changes
// nothing. The same texts, options and seed give the same design on any thread count.
//
// Thread safety: SearchDesign runs up to `threads` threads of its own over
// read-only inputs.
#pragma once

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "detect/defaults.h"
#include "enzyme/text.h"
#include "probe/text_picks.h"
#include "train/design.h"
#include "train/stats.h"

namespace quorvel::train {

class Progress;

// Whether a collection of n texts can show a Wilson upper bound within
// `limit` at all (with none of its texts published).
bool Checkable(int64_t n, double limit);

// Texts with the collection (human) or style group (machine) of each.
struct LabelledTexts {
  std::vector<std::string> texts;
  std::vector<int> group;
  std::vector<std::string> groupNames;
  // Per group: a reference collection (train/registers.h); empty means
  // every group is conversational.
  std::vector<bool> groupReference;
  // Filled by Prepare: each text's tokens (the service's window) and its
  // text-seeded picks, so that judging many designs digests and hashes each
  // text once.
  std::vector<std::vector<enzyme::TokenClass>> tokens;
  std::vector<probe::TextPicks> picks;
  std::vector<bool> latin;  // written in Latin script

  void Prepare();
};

struct SearchOptions {
  uint64_t seed = 0;
  int64_t passes = detect::kDefaultPasses;
  int designed = 2;  // designed passes at the end of the chain
  double threshold = detect::kDefaultThreshold;
  int restarts = 3;   // random starts beside the plain one
  int maxSweeps = 8;  // per start
  int threads = 2;
};

// Whether group g of `texts` is a reference collection.
bool IsReferenceGroup(const LabelledTexts& texts, int g);

struct DesignScore {
  double score = 0;
  bool feasible = false;
  double tpr = 0;
  double auroc = 0.5;  // mean over the registers present
  double excess = 0;
  double freeThreshold = 0;  // the lowest vote the limits allow (ranking stage)
  double freeTpr = 0;        // machine share at or above it
};

struct SearchResult {
  Design best;
  DesignScore score;
  DesignScore ranking;  // the best design of the ranking stage
  int64_t evaluations = 0;
};

// vote(i) for each of `n` texts, over `threads` threads; thread w takes
// texts w, w + threads, ..., so the result does not depend on the count.
template <class Vote>
std::vector<double> VotesPerText(size_t n, int threads, Vote vote) {
  std::vector<double> out(n);
  const size_t t = threads < 1 ? 1 : static_cast<size_t>(threads);
  std::vector<std::jthread> pool;
  for (size_t w = 0; w < t; ++w) {
    pool.emplace_back([&, w] {
      for (size_t i = w; i < n; i += t) out[i] = vote(i);
    });
  }
  pool.clear();
  return out;
}

// Combined votes (grammar::CombinedVote) of the prepared texts judged by the
// designed passes alone.
std::vector<double> JudgeDesign(const Design& d, const LabelledTexts& texts, int threads);

// The objective for given confidences.
DesignScore ScoreDesign(const LabelledTexts& machine, const std::vector<double>& machineConf,
                        const LabelledTexts& human, const std::vector<double>& humanConf, double threshold);

// The lowest vote at which the human texts keep every band's limit (pooled
// and per large collection): publishing votes at or above it keeps them.
double FreeThreshold(const LabelledTexts& human, const std::vector<double>& humanConf);

SearchResult SearchDesign(const LabelledTexts& machine, const LabelledTexts& human, const SearchOptions& opt,
                          Progress* progress = nullptr);

}  // namespace quorvel::train
