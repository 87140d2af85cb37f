/*
 * Prepares a corpus and grows the final chain from it. Texts are deduplicated, split into
 * held-out, calibration and growth shares, and put in a seeded order. Options left at zero, or -1
 * for grow steps, widen into a grid of candidate parameters. When the grid has more than one
 * candidate, Calibrate picks the parameters on the calibration texts; otherwise the single
 * candidate is used. Only as many growth texts are tokenized as the largest candidate can read,
 * and a progress bar, when asked for, is sized to every candidate's work plus the final chain.
 */
#include "train/grower.h"

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "train/corpus.h"
#include "train/picks.h"
#include "train/progress.h"
#include "train/stats.h"

namespace quorvel::train {
namespace {

// Calibration judges at most this many texts: enough for a 99th percentile
// per length band, few enough to try a whole grid within the time budget.
constexpr size_t kMaxCalibrationTexts = 2000;

// Orders texts by a seeded fingerprint: a shuffle that depends only on the
// texts and the seed, never on the order the files were named in.
void seededOrder(std::vector<std::string>& texts, uint64_t seed) {
  std::vector<std::pair<uint64_t, size_t>> keys;
  keys.reserve(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    // Sorting on the mixed hash gives the shuffle. Pairs sort by input position when hashes are
    // equal, so the result stays fixed.
    uint64_t h = Fingerprint(texts[i]) ^ seed;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    keys.emplace_back(h, i);
  }
  std::sort(keys.begin(), keys.end());
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (auto& [h, i] : keys) out.push_back(std::move(texts[i]));
  texts = std::move(out);
}

// Tokenizes leading texts until they hold `tokens` tokens.
Stream tokenizePrefix(const std::vector<std::string>& texts, int64_t tokens) {
  Stream out;
  int64_t have = 0;
  // Stopping once enough tokens are held means the rest of the growth share is never tokenized.
  for (size_t i = 0; i < texts.size() && have < tokens; ++i) {
    out.push_back(Tokenize({texts[i]}).front());
    have += static_cast<int64_t>(out.back().size());
  }
  return out;
}

}  // namespace

base::Result<void> CheckOptions(const GrowOptions& opt) {
  auto refuse = [](std::string_view flag, std::string_view range) {
    // Each refusal names the flag and its allowed range, and only the first failing check is
    // reported.
    return base::Fail(base::Errorf("--%s must be %s", flag, range));
  };
  // Comparisons are written so that NaN fails them.
  if (!(opt.passes >= 1 && opt.passes <= 64)) return refuse("passes", "1 to 64");
  if (!(opt.sites >= 0 && opt.sites <= kMaxSites)) {
    return refuse("size", base::Format("0 (calibrate) to %d sites", kMaxSites));
  }
  if (!(opt.fill >= 0 && opt.fill <= 1)) return refuse("fill", "0 (calibrate) to 1");
  if (!(opt.spread >= 0 && opt.spread <= 1)) return refuse("spread", "0 (calibrate) to 1");
  if (!(opt.longBoost == 0 || (opt.longBoost >= 1 && opt.longBoost <= 100))) {
    return refuse("long-boost", "0 (calibrate) or 1 to 100");
  }
  if (!(opt.growSteps >= -1 && opt.growSteps <= kProbeSteps)) {
    return refuse("grow-steps", base::Format("-1 (calibrate) to %d", kProbeSteps));
  }
  if (!(opt.holdOut >= 0 && opt.holdOut <= 100)) return refuse("hold-out", "0 to 100 percent");
  if (!(opt.calibration >= 0 && opt.calibration <= 100)) return refuse("calibration", "0 to 100 percent");
  if (!(opt.quantile > 0 && opt.quantile < 1)) return refuse("quantile", "between 0 and 1 (exclusive)");
  return base::Ok();
}

// With every parameter left to calibrate, these give 1 × 3 × 1 × 1 × 2 = 6 candidates.
std::vector<int64_t> DefaultSites() { return {20000}; }
std::vector<double> DefaultFills() { return {0.1, 0.07, 0.05}; }
std::vector<int64_t> DefaultGrowSteps() { return {0}; }
std::vector<double> DefaultSpreads() { return {1}; }
std::vector<double> DefaultLongBoosts() { return {2, 4}; }

base::Result<GrowReport> GrowFromCorpus(std::vector<std::string> texts, const GrowOptions& opt, int progressFd) {
  if (auto ok = CheckOptions(opt); !ok) return base::Fail(ok.error());
  GrowReport r;
  // Deduplicating first makes every count below, and the error messages, refer to distinct texts.
  texts = Deduplicate(std::move(texts));
  r.texts = static_cast<int64_t>(texts.size());
  std::vector<std::string> calibration, growth;
  int64_t calibrationShare = 0;  // texts of any length in the calibration share
  for (std::string& t : texts) {
    if (HeldOut(t, opt.holdOut)) {
      ++r.heldOut;
    } else if (InShare(t, "calibration", opt.calibration)) {
      ++calibrationShare;
      // Texts shorter than kMinContent bytes are dropped rather than moved to growth, but they are
      // still counted in calibrationShare for the error messages.
      if (t.size() >= static_cast<size_t>(kMinContent)) calibration.push_back(std::move(t));
    } else {
      growth.push_back(std::move(t));
    }
  }
  seededOrder(calibration, opt.seed);
  // Truncating after the seeded order makes the kept 2000 depend on the texts and seed, not on the
  // order the files were given in.
  if (calibration.size() > kMaxCalibrationTexts) calibration.resize(kMaxCalibrationTexts);
  seededOrder(growth, opt.seed);
  r.calibrationTexts = static_cast<int64_t>(calibration.size());
  r.growthTexts = static_cast<int64_t>(growth.size());

  CalibrationOptions co;
  co.passes = opt.passes;
  co.seed = opt.seed;
  co.threshold = opt.threshold;
  co.quantile = opt.quantile;
  co.threads = opt.threads;
  co.sites = opt.sites > 0 ? std::vector<int64_t>{opt.sites} : DefaultSites();
  co.fills = opt.fill > 0 ? std::vector<double>{opt.fill} : DefaultFills();
  co.growSteps = opt.growSteps >= 0 ? std::vector<int64_t>{opt.growSteps} : DefaultGrowSteps();
  co.spreads = opt.spread > 0 ? std::vector<double>{opt.spread} : DefaultSpreads();
  co.longBoosts = opt.longBoost > 0 ? std::vector<double>{opt.longBoost} : DefaultLongBoosts();
  const size_t candidates =
      co.sites.size() * co.fills.size() * co.growSteps.size() * co.spreads.size() * co.longBoosts.size();
  // A single candidate needs no calibration texts, so the empty check below applies only when
  // choosing among several.
  r.calibrated = candidates > 1;
  if (growth.empty()) {
    return base::Fail(base::Errorf("no texts to grow from: of %d distinct texts, --hold-out %d%% holds out %d and "
                                   "--calibration %d%% takes the other %d",
                                   r.texts, opt.holdOut, r.heldOut, opt.calibration, calibrationShare));
  }
  if (r.calibrated && calibration.empty()) {
    return base::Fail(base::Errorf("no calibration texts: the --calibration %d%% share of what --hold-out %d%% "
                                   "leaves holds %d texts, none of %d bytes or more; give a larger share or "
                                   "longer texts, or fix every calibrated parameter (--size, --fill, --grow-steps, "
                                   "--spread, --long-boost)",
                                   opt.calibration, opt.holdOut, calibrationShare, kMinContent));
  }

  int64_t most = 0;
  for (int64_t s : co.sites) {
    // The 6 matches kStreamSlack in TextsRead, so this prefix holds every text any candidate
    // reads: TextsRead stops on the prefix where it would stop on the whole share. For example,
    // sites 20000 and fill 0.1 give 12000 tokens.
    for (double f : co.fills) most = std::max(most, static_cast<int64_t>(f * static_cast<double>(s)) * 6);
  }
  Stream tokens = tokenizePrefix(growth, most);

  // Work for the progress bar: per candidate, the grown texts walked through
  // every generation but the last and the calibration texts through all.
  int64_t calTokens = 0;
  for (const auto& t : Tokenize(calibration)) calTokens += static_cast<int64_t>(t.size());
  int64_t totalTexts = 0, totalTokens = 0;
  auto addWork = [&](const ChainParams& p) {
    size_t n = TextsRead(tokens, p);
    int64_t grown = 0;
    for (size_t i = 0; i < n; ++i) grown += static_cast<int64_t>(tokens[i].size());
    totalTexts += static_cast<int64_t>(n);
    // Generation 1 walks nothing, so grown tokens count once per later generation: with 3 passes
    // and 6000 tokens, that is 12000.
    totalTokens += grown * (opt.passes - 1);
  };
  if (r.calibrated) {
    for (int64_t s : co.sites) {
      for (double f : co.fills) {
        for (int64_t g : co.growSteps) {
          for (double sp : co.spreads) {
            for (double b : co.longBoosts) {
              addWork({s, f, g, sp, b});
              totalTexts += static_cast<int64_t>(calibration.size());
              // Calibration texts are walked through every generation of each candidate.
              totalTokens += calTokens * opt.passes;
            }
          }
        }
      }
    }
  }
  std::unique_ptr<Progress> progress;
  if (progressFd >= 0) progress = std::make_unique<Progress>(progressFd, "grow", totalTexts, totalTokens);

  if (r.calibrated) {
    if (progress) progress->Stage("calibrating");
    r.calibration = Calibrate(tokens, calibration, co, progress.get());
    r.params = r.calibration.chosen;
  } else {
    // Here candidates is 1, so every list holds exactly one entry.
    r.params = {co.sites.front(), co.fills.front(), co.growSteps.front(), co.spreads.front(), co.longBoosts.front()};
  }
  if (progress) {
    // The final chain is one more candidate's worth of growing.
    int64_t texts0 = totalTexts, tokens0 = totalTokens;
    addWork(r.params);
    progress->AddTotal(totalTexts - texts0, totalTokens - tokens0);
    progress->Stage("growing");
  }
  // GrowChain reads the same tokenized prefix the candidates were grown from, so the final chain
  // sees the growth texts the chosen parameters were judged on.
  r.chain = GrowChain(tokens, opt.passes, r.params, opt.seed, progress.get());
  if (progress) progress->Finish();
  return r;
}

}  // namespace quorvel::train
