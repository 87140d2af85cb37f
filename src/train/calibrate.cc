/*
 * Grows a chain for every parameter combination, judges the calibration texts with it and chooses
 * one combination. Calibrate lays out the whole grid in result.tried before any thread starts;
 * threads then claim indices from an atomic counter and fill each candidate's figure from
 * WorstBandQuantile over JudgeAll's confidences. The choice is made afterwards on one thread.
 */
#include "train/calibrate.h"

#include <atomic>
#include <cassert>
#include <map>
#include <mutex>
#include <thread>

#include "detect/judge.h"
#include "train/picks.h"
#include "train/progress.h"
#include "train/stats.h"

namespace quorvel::train {
namespace {

constexpr size_t kMinBandTexts = 20;

}  // namespace

std::vector<double> JudgeAll(const Chain& chain, const std::vector<std::string>& texts) {
  std::vector<double> out;
  out.reserve(texts.size());
  const grammar::CompactChain compact = Compacted(chain);
  for (const std::string& t : texts) out.push_back(SignedConfidence(detect::JudgeText({}, compact, nullptr, t, kWindow)));
  return out;
}

double WorstBandQuantile(const std::vector<std::string>& texts, const std::vector<double>& signedConf,
                         double quantile) {
  std::map<LengthBand, std::vector<double>> bands;
  // signedConf must match texts index for index. With qualifying bands of 30 and 25 texts whose
  // quantiles are 0.2 and 0.4, plus a band of 5 texts, the result is 0.4.
  for (size_t i = 0; i < texts.size(); ++i) bands[BandOf(texts[i].size())].push_back(signedConf[i]);
  bool any = false;
  double worst = -1;
  for (auto& [band, values] : bands) {
    if (band == LengthBand::TooShort || values.size() < kMinBandTexts) continue;
    any = true;
    worst = std::max(worst, Quantile(values, quantile));
  }
  return any ? worst : Quantile(signedConf, quantile);
}

Calibration Calibrate(const Stream& growTokens, const std::vector<std::string>& calibrationTexts,
                      const CalibrationOptions& opt, Progress* progress) {
  assert(!calibrationTexts.empty());
  Calibration result;
  for (int64_t sites : opt.sites) {
    for (double fill : opt.fills) {
      for (int64_t steps : opt.growSteps) {
        for (double spread : opt.spreads) {
          for (double boost : opt.longBoosts) {
            result.tried.push_back({ChainParams{sites, fill, steps, spread, boost}});
          }
        }
      }
    }
  }
  int64_t calTokens = 0;
  for (const auto& toks : Tokenize(calibrationTexts)) calTokens += static_cast<int64_t>(toks.size());

  std::mutex mu;  // guards `progress`
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each index goes to exactly one thread and each thread writes only its own candidate, so only
    // progress needs the lock; the vector is never resized while threads run.
    for (size_t i; (i = next.fetch_add(1)) < result.tried.size();) {
      CandidateResult& c = result.tried[i];
      GrownChain chain = GrowChain(growTokens, opt.passes, c.params, opt.seed);
      std::vector<double> conf = JudgeAll(chain.lattices, calibrationTexts);
      c.figure = WorstBandQuantile(calibrationTexts, conf, opt.quantile);
      size_t published = 0;
      for (double s : conf) published += s >= opt.threshold ? 1 : 0;
      c.published = conf.empty() ? 0 : static_cast<double>(published) / static_cast<double>(conf.size());
      // Strictly below: a figure equal to the threshold does not keep the goal.
      c.keepsGoal = c.figure < opt.threshold;
      if (progress != nullptr) {
        std::lock_guard lock(mu);
        int64_t walked = chain.threadedTokens * (opt.passes - 1) + calTokens * opt.passes;
        progress->Add(static_cast<int64_t>(TextsRead(growTokens, c.params) + calibrationTexts.size()), walked);
      }
    }
  };
  std::vector<std::thread> threads;
  // The calling thread is one of the workers, so a threads value of 1 or less runs everything
  // here.
  for (int t = 1; t < opt.threads; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();

  const CandidateResult* best = nullptr;
  for (const CandidateResult& c : result.tried) {
    if (best == nullptr) {
      best = &c;
    } else if (c.keepsGoal != best->keepsGoal) {
      if (c.keepsGoal) best = &c;
    } else if (c.keepsGoal ? c.figure > best->figure : c.figure < best->figure ||
                                                        (c.figure == best->figure && c.published < best->published)) {
      best = &c;
    }
  }
  if (best != nullptr) {
    result.chosen = best->params;
    result.keepsGoal = best->keepsGoal;
  }
  return result;
}

}  // namespace quorvel::train
