#include "train/design_search.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <thread>

#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "train/picks.h"
#include "train/design_model.h"
#include "train/progress.h"
#include "train/registers.h"

namespace quorvel::train {
namespace {

// Votes, not confidences, are compared: the confidence is three times the
// vote's size, so a text is published at threshold t when its vote reaches
// t / 3.
bool published(double vote, double threshold) { return vote >= threshold / 3; }

// Shuffles `v` with picks from `rng` (Fisher-Yates).
void shuffle(std::vector<size_t>& v, SeededPicks& rng) {
  for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng.Below(i)]);
}

}  // namespace

bool Checkable(int64_t n, double limit) { return n > 0 && WilsonShare(0, n).high <= limit; }

bool IsReferenceGroup(const LabelledTexts& texts, int g) {
  return g >= 0 && static_cast<size_t>(g) < texts.groupReference.size() && texts.groupReference[g];
}

void LabelledTexts::Prepare() {
  tokens.clear();
  picks.clear();
  latin.clear();
  enzyme::Text digest;
  for (const std::string& t : texts) {
    tokens.push_back(digest.Classes(t, kWindow));
    picks.emplace_back(t);
    latin.push_back(ScriptOf(t) == Script::Latin);
  }
}

std::vector<double> JudgeDesign(const Design& d, const LabelledTexts& texts, int threads) {
  const grammar::CompactChain chain = Compacted(BuildDesignedOnly(d));
  return VotesPerText(texts.tokens.size(), threads, [&](size_t i) {
    probe::TextPicks picks = texts.picks[i];
    return grammar::CombinedVote(grammar::Score(grammar::WalkChain({}, chain, texts.tokens[i], kProbeSteps, picks)));
  });
}

namespace {

// The rows the limits hold for: a collection (g >= 0) or a register's pool
// (kPool), over all bands (std::nullopt) or over the 50-99 byte band.
constexpr int kPool = -1;
struct Row {
  std::optional<LengthBand> band;
  bool reference;
  int group;
  auto operator<=>(const Row&) const = default;
};

// Each human text's rows, in a fixed order.
template <typename F>
void forEachRow(const LabelledTexts& human, size_t i, F f) {
  const LengthBand b = BandOf(human.texts[i].size());
  if (b == LengthBand::TooShort) return;
  const int g = human.group[i];
  const bool ref = IsReferenceGroup(human, g);
  for (std::optional<LengthBand> band : {std::optional<LengthBand>(), std::optional<LengthBand>(b)}) {
    if (band && *band != LengthBand::Short) continue;
    f(Row{band, ref, kPool});
    f(Row{band, ref, g});
  }
}

std::optional<double> rowLimit(const Row& r) {
  return RegisterLimit(r.reference ? Register::Reference : Register::Conversational, r.band);
}

// The mean over the registers present of the AUROC of Latin machine texts
// above the register's Latin human texts.
double registerAUROC(const LabelledTexts& machine, const std::vector<double>& machineVotes,
                     const LabelledTexts& human, const std::vector<double>& humanVotes) {
  std::vector<double> pos, neg[2];
  for (size_t i = 0; i < machineVotes.size(); ++i) {
    if (BandOf(machine.texts[i].size()) != LengthBand::TooShort && machine.latin[i]) pos.push_back(machineVotes[i]);
  }
  for (size_t i = 0; i < humanVotes.size(); ++i) {
    if (BandOf(human.texts[i].size()) == LengthBand::TooShort || !human.latin[i]) continue;
    neg[IsReferenceGroup(human, human.group[i]) ? 1 : 0].push_back(humanVotes[i]);
  }
  double sum = 0;
  int n = 0;
  for (const auto& v : neg) {
    if (v.empty() || pos.empty()) continue;
    sum += AUROC(pos, v);
    ++n;
  }
  return n > 0 ? sum / n : 0.5;
}

}  // namespace

DesignScore ScoreDesign(const LabelledTexts& machine, const std::vector<double>& machineConf,
                        const LabelledTexts& human, const std::vector<double>& humanConf, double threshold) {
  DesignScore s;
  int64_t hits = 0, total = 0;
  for (size_t i = 0; i < machine.texts.size(); ++i) {
    if (BandOf(machine.texts[i].size()) == LengthBand::TooShort) continue;
    ++total;
    hits += published(machineConf[i], threshold);
  }
  s.tpr = total > 0 ? static_cast<double>(hits) / static_cast<double>(total) : 0;
  // Published counts per row.
  std::map<Row, std::pair<int64_t, int64_t>> counts;
  for (size_t i = 0; i < human.texts.size(); ++i) {
    const bool p = published(humanConf[i], threshold);
    forEachRow(human, i, [&](const Row& r) {
      auto& c = counts[r];
      c.first += p;
      ++c.second;
    });
  }
  for (const auto& [row, c] : counts) {
    std::optional<double> limit = rowLimit(row);
    if (!limit || (row.group != kPool && !Checkable(c.second, *limit))) continue;
    double high = WilsonShare(c.first, c.second).high;
    if (high > *limit) s.excess += high - *limit;
  }
  s.auroc = registerAUROC(machine, machineConf, human, humanConf);
  s.feasible = s.excess == 0;
  s.score = s.feasible ? s.tpr + 0.001 * s.auroc : -s.excess;
  return s;
}

double FreeThreshold(const LabelledTexts& human, const std::vector<double>& humanConf) {
  // Per row: the votes, to find how many may be published within the limit.
  std::map<Row, std::vector<double>> byRow;
  for (size_t i = 0; i < human.texts.size(); ++i) {
    forEachRow(human, i, [&](const Row& r) { byRow[r].push_back(humanConf[i]); });
  }
  double tau = -1;
  for (auto& [row, v] : byRow) {
    const auto n = static_cast<int64_t>(v.size());
    std::optional<double> limit = rowLimit(row);
    if (!limit || (row.group != kPool && !Checkable(n, *limit))) continue;
    int64_t allowed = 0;
    while (allowed < n && WilsonShare(allowed + 1, n).high <= *limit) ++allowed;
    std::sort(v.begin(), v.end(), std::greater<>());
    // Publishing must stop strictly above the (allowed+1)-th highest value.
    if (allowed < n) tau = std::max(tau, std::nextafter(v[static_cast<size_t>(allowed)], 2.0));
  }
  return tau;
}

namespace {

// How well a design ranks, whatever its bias: the share of machine texts
// at or above the lowest vote that the human limits allow.
double freeTpr(const std::vector<double>& machineVotes, const LabelledTexts& machine, double tau) {
  int64_t hits = 0, total = 0;
  for (size_t i = 0; i < machineVotes.size(); ++i) {
    if (BandOf(machine.texts[i].size()) == LengthBand::TooShort) continue;
    ++total;
    hits += machineVotes[i] >= tau;
  }
  return total > 0 ? static_cast<double>(hits) / static_cast<double>(total) : 0;
}

}  // namespace

SearchResult SearchDesign(const LabelledTexts& machine, const LabelledTexts& human, const SearchOptions& opt,
                          Progress* progress) {
  SearchResult result;
  // Stage 1 ranks designs by how well they separate at the best threshold
  // the limits allow; stage 2 by the objective at the service's threshold.
  bool ranking = true;
  // The best design that keeps the limits at the service's threshold among
  // all evaluated, whichever stage evaluated it.
  Design bestReal;
  DesignScore bestRealScore;
  bool haveReal = false;
  auto evaluate = [&](const Design& d) {
    ++result.evaluations;
    std::vector<double> mc = ModelVotes(d, machine, opt.threads);
    std::vector<double> hc = ModelVotes(d, human, opt.threads);
    if (progress != nullptr) {
      progress->Add(1, static_cast<int64_t>(machine.texts.size() + human.texts.size()));
    }
    DesignScore s = ScoreDesign(machine, mc, human, hc, opt.threshold);
    if (s.feasible && (!haveReal || s.score > bestRealScore.score)) {
      bestReal = d;
      bestRealScore = s;
      haveReal = true;
    }
    if (ranking) {
      s.freeThreshold = FreeThreshold(human, hc);
      s.freeTpr = freeTpr(mc, machine, s.freeThreshold);
      s.score = s.freeTpr + s.auroc;
    }
    return s;
  };
  SeededPicks rng(DeriveSeed(opt.seed, "design search"));
  const size_t nc = Design::Plain(opt.passes, opt.designed).CoordinateCount();
  // Coordinate ascent from `d`: every setting in a seeded order, each tried
  // at every other value, keeping what scores higher, sweep after sweep
  // until a sweep changes nothing or the sweeps run out.
  auto climb = [&](Design& d, DesignScore& cur) {
    for (int sweep = 0; sweep < opt.maxSweeps; ++sweep) {
      bool changed = false;
      std::vector<size_t> order(nc);
      for (size_t i = 0; i < nc; ++i) order[i] = i;
      shuffle(order, rng);
      for (size_t i : order) {
        std::vector<int> c = d.Coordinates();
        const int was = c[i];
        for (int v : d.Choices(i)) {
          if (v == was) continue;
          c[i] = v;
          Design trial = d;
          trial.SetCoordinates(c);
          DesignScore s = evaluate(trial);
          if (s.score > cur.score) {
            cur = s;
            d = trial;
            changed = true;
          }
        }
      }
      if (!changed) break;
    }
  };
  bool haveBest = false;
  for (int start = 0; start <= opt.restarts; ++start) {
    Design d = Design::Plain(opt.passes, opt.designed);
    if (start > 0) {
      // A random start: every coordinate drawn among its values.
      std::vector<int> c(nc);
      for (size_t i = 0; i < nc; ++i) {
        auto ch = d.Choices(i);
        c[i] = ch[rng.Below(ch.size())];
      }
      d.SetCoordinates(c);
    }
    if (progress != nullptr) progress->Stage("start " + std::to_string(start + 1));
    DesignScore cur = evaluate(d);
    climb(d, cur);
    if (!haveBest || cur.score > result.score.score) {
      result.best = d;
      result.score = cur;
      haveBest = true;
    }
  }
  // Stage 2: from the best ranking design, move its bias (and anything
  // else) until the service's threshold itself keeps the limits.
  ranking = false;
  if (progress != nullptr) progress->Stage("threshold");
  Design d = result.best;
  DesignScore cur = evaluate(d);
  result.ranking = result.score;
  climb(d, cur);
  result.best = d;
  result.score = cur;
  if (haveReal && (!cur.feasible || bestRealScore.score > cur.score)) {
    result.best = bestReal;
    result.score = bestRealScore;
  }
  return result;
}

}  // namespace quorvel::train
