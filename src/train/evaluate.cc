/*
 * Turns judged samples into the evaluation's figures. These are Wilson shares of texts published
 * as AI and of decisions that flip between runs, grouped by length band, script, group and
 * register, plus AUROCs of the combined vote and precision at assumed machine shares. Publishing
 * and votes come from each sample's first run, so every Sample needs at least one run; later runs
 * only feed the flip counts. Grouping collects pointers into the caller's samples rather than
 * copies. Rows follow the fixed order of kBands and kScripts, and bands or scripts without texts
 * are left out.
 */
#include "train/evaluate.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"
#include "grammar/chain_walk.h"
#include "train/chain_run.h"

namespace quorvel::train {
namespace {

// The order in which band and script rows appear in every summary.
constexpr LengthBand kBands[] = {LengthBand::Short, LengthBand::Medium, LengthBand::Long, LengthBand::VeryLong};
constexpr Script kScripts[] = {Script::Latin, Script::Cyrillic, Script::Han, Script::Kana, Script::Arabic,
                               Script::Other};

// The first run decides publishing, while every run counts toward flips. An empty group gives
// WilsonShare of 0 out of 0.
BandRow row(std::string name, const std::vector<const Sample*>& group, double threshold) {
  int64_t published = 0, flips = 0;
  for (const Sample* s : group) {
    published += s->Published(0, threshold) ? 1 : 0;
    flips += s->Flips(threshold) ? 1 : 0;
  }
  auto n = static_cast<int64_t>(group.size());
  return {std::move(name), WilsonShare(published, n), WilsonShare(flips, n)};
}

// Median, 90th and 99th percentile, in the order that ClassSummary's arrays and the report's
// columns expect.
void quantiles(std::vector<double> v, double out[3]) {
  out[0] = Quantile(v, 0.5);
  out[1] = Quantile(v, 0.9);
  out[2] = Quantile(v, 0.99);
}

// The combined votes of the first runs of the Latin-script texts among
// `samples`, all of them and by length band.
struct LatinVotes {
  std::vector<double> all;
  std::map<LengthBand, std::vector<double>> bands;
  void Add(const Sample& s) {
    if (s.script != Script::Latin) return;
    const double v = grammar::CombinedVote(s.runs.front());
    all.push_back(v);
    bands[BandOf(s.bytes)].push_back(v);
  }
  // nullopt selects every band. A band without Latin texts returns a function-local static empty
  // vector, so the caller can hold a reference and no map entry is created.
  const std::vector<double>& Of(std::optional<LengthBand> band) const {
    static const std::vector<double> none;
    if (!band) return all;
    auto it = bands.find(*band);
    return it == bands.end() ? none : it->second;
  }
};

LatinVotes latinVotes(const std::vector<Sample>& samples) {
  LatinVotes v;
  for (const Sample& s : samples) v.Add(s);
  return v;
}

}  // namespace

// An out-of-range run index counts as not published instead of reading past runs.
bool Sample::Published(size_t i, double threshold) const {
  return i < runs.size() && grammar::Publishes(runs[i], threshold);
}

// Comparing each later run with run 0 is enough, because if any two runs disagree, one of them
// disagrees with run 0. A single run never flips.
bool Sample::Flips(double threshold) const {
  for (size_t i = 1; i < runs.size(); ++i) {
    if (Published(i, threshold) != Published(0, threshold)) return true;
  }
  return false;
}

// bytes is the byte length of the text, not its code-point count, and it is what BandOf sorts into
// length bands.
Sample MakeSample(std::string_view text, std::vector<grammar::Verdict> runs, size_t group) {
  return {text.size(), ScriptOf(text), std::move(runs), group};
}

std::vector<double> FirstSignedConfidences(const std::vector<Sample>& samples) {
  std::vector<double> out;
  for (const Sample& s : samples) out.push_back(SignedConfidence(s.runs.front()));
  return out;
}

// One pass gathers the figures and files each sample by band and script. Rows are then built in
// kBands and kScripts order, and contains skips empty bands and scripts, so operator[] never
// creates empty rows.
ClassSummary Summarize(const std::vector<Sample>& samples, double threshold) {
  ClassSummary c;
  c.texts = static_cast<int64_t>(samples.size());
  std::vector<double> dw, lm;
  std::vector<const Sample*> all;
  std::map<LengthBand, std::vector<const Sample*>> bands;
  std::map<Script, std::vector<const Sample*>> scripts;
  for (const Sample& s : samples) {
    dw.push_back(s.runs.front().DeepWalk);
    lm.push_back(s.runs.front().LongMissRate);
    all.push_back(&s);
    bands[BandOf(s.bytes)].push_back(&s);
    scripts[s.script].push_back(&s);
  }
  quantiles(dw, c.deepWalk);
  quantiles(lm, c.longMiss);
  quantiles(FirstSignedConfidences(samples), c.signedConf);
  BandRow total = row("all", all, threshold);
  c.published = total.published;
  c.flips = total.flips;
  for (LengthBand b : kBands) {
    if (bands.contains(b)) c.bands.push_back(row(std::string(BandName(b)), bands[b], threshold));
  }
  for (Script s : kScripts) {
    if (scripts.contains(s)) c.scripts.push_back(row(std::string(ScriptName(s)), scripts[s], threshold));
  }
  return c;
}

std::vector<GroupSummary> SummarizeGroups(const std::vector<Sample>& samples, const std::vector<std::string>& names,
                                          double threshold) {
  std::vector<std::vector<const Sample*>> all(names.size());
  std::vector<std::map<LengthBand, std::vector<const Sample*>>> bands(names.size());
  for (const Sample& s : samples) {
    // Samples whose group has no name are dropped. A named group with no samples still gets a row
    // with zero texts.
    if (s.group >= names.size()) continue;
    all[s.group].push_back(&s);
    bands[s.group][BandOf(s.bytes)].push_back(&s);
  }
  std::vector<GroupSummary> out;
  for (size_t g = 0; g < names.size(); ++g) {
    GroupSummary gs{names[g], row("all", all[g], threshold), {}};
    for (LengthBand b : kBands) {
      if (bands[g].contains(b)) gs.bands.push_back(row(std::string(BandName(b)), bands[g][b], threshold));
    }
    out.push_back(std::move(gs));
  }
  return out;
}

std::vector<ThresholdRow> ThresholdTable(const std::vector<Sample>& human, const std::vector<Sample>& machine) {
  auto published = [](const std::vector<Sample>& samples, double threshold) {
    int64_t hits = 0;
    for (const Sample& s : samples) hits += s.Published(0, threshold) ? 1 : 0;
    return WilsonShare(hits, static_cast<int64_t>(samples.size()));
  };
  std::vector<ThresholdRow> out;
  // Each threshold uses the first run of each sample for both classes. An empty machine class
  // gives zero-of-zero shares.
  for (double t : kTableThresholds) out.push_back({t, published(human, t), published(machine, t)});
  return out;
}

ScriptAUROC AUROCOfScript(const std::vector<Sample>& human, const std::vector<Sample>& machine, Script script) {
  std::vector<double> pos, neg;
  for (const Sample& s : machine) {
    if (s.script == script) pos.push_back(grammar::CombinedVote(s.runs.front()));
  }
  for (const Sample& s : human) {
    if (s.script == script) neg.push_back(grammar::CombinedVote(s.runs.front()));
  }
  // The counts let callers tell an AUROC resting on no texts from a real one; EvalReport prints
  // none in that case.
  return {AUROC(pos, neg), static_cast<int64_t>(pos.size()), static_cast<int64_t>(neg.size())};
}

bool CollectionSummary::Marked() const {
  return std::any_of(rows.begin(), rows.end(), [](const CollectionRow& r) { return r.breaksLimit || r.wrongWay; });
}

std::vector<CollectionSummary> SummarizeCollections(const std::vector<Sample>& human,
                                                    const std::vector<Sample>& machine,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<std::string>& reference, double threshold) {
  // Machine votes are pooled over all style groups, so each human collection is set against the
  // whole Latin-script machine class of the same band.
  const LatinVotes machineVotes = latinVotes(machine);
  std::vector<LatinVotes> humanVotes(names.size());
  for (const Sample& s : human) {
    if (s.group < names.size()) humanVotes[s.group].Add(s);
  }
  std::vector<CollectionSummary> out;
  const std::vector<GroupSummary> groups = SummarizeGroups(human, names, threshold);
  for (size_t g = 0; g < groups.size(); ++g) {
    CollectionSummary c{groups[g].name, RegisterOf(groups[g].name, reference), {}};
    auto add = [&](const BandRow& b, std::optional<LengthBand> band) {
      CollectionRow r{b.name, band, b.published, std::nullopt, 0, 0, false, false};
      const std::vector<double>& pos = machineVotes.Of(band);
      const std::vector<double>& neg = humanVotes[g].Of(band);
      r.latinHuman = static_cast<int64_t>(neg.size());
      r.latinMachine = static_cast<int64_t>(pos.size());
      if (!pos.empty() && !neg.empty()) r.auroc = AUROC(pos, neg);
      r.breaksLimit = BreaksLimit(c.reg, band, r.published);
      // wrongWay stays false when no AUROC could be computed.
      r.wrongWay = r.auroc && *r.auroc < 0.5;
      c.rows.push_back(std::move(r));
    };
    // BandRow carries only the band's name, so the LengthBand is recovered by matching that name
    // against kBands. Bands without texts were already left out by SummarizeGroups and produce no
    // row.
    for (const BandRow& b : groups[g].bands) {
      for (LengthBand lb : kBands) {
        if (BandName(lb) == b.name) add(b, lb);
      }
    }
    // The all row comes last. It compares the collection's Latin votes over every band with every
    // Latin machine vote.
    add(groups[g].all, std::nullopt);
    out.push_back(std::move(c));
  }
  return out;
}

ScriptAUROC LatinAUROCOfRegister(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                                 const std::vector<std::string>& names, const std::vector<std::string>& reference,
                                 Register reg) {
  std::vector<Sample> mine;
  for (const Sample& s : human) {
    // Samples with an unnamed group belong to no register and are skipped. The kept samples are
    // copied into a new vector.
    if (s.group < names.size() && RegisterOf(names[s.group], reference) == reg) mine.push_back(s);
  }
  return AUROCOfScript(mine, machine, Script::Latin);
}

// For example, share 0.10, tpr 0.8 and fpr 0.01 give caught 0.08 and accused 0.009, so precision
// is 0.08 / 0.089 ≈ 0.899. With tpr and fpr both 0 the denominator is 0 and the result is NaN.
double PrecisionAtShare(double share, double tpr, double fpr) {
  const double caught = share * tpr, accused = (1 - share) * fpr;
  return caught + accused > 0 ? caught / (caught + accused) : std::nan("");
}

PrecisionRow PrecisionOf(std::string name, const Share& tpr, const Share& fpr) {
  PrecisionRow r{std::move(name), tpr, fpr};
  for (size_t i = 0; i < std::size(kMachineShares); ++i) {
    r.precision[i] = PrecisionAtShare(kMachineShares[i], tpr.rate(), fpr.rate());
    // The cautious value takes the FPR's 95% upper bound, so it is never above the point-estimate
    // precision for the same share.
    r.cautious[i] = PrecisionAtShare(kMachineShares[i], tpr.rate(), fpr.high);
  }
  return r;
}

std::vector<PrecisionRow> PrecisionTable(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& reference, double threshold) {
  auto published = [&](auto&& keep, const std::vector<Sample>& samples) {
    int64_t hits = 0, total = 0;
    for (const Sample& s : samples) {
      if (!keep(s)) continue;
      ++total;
      hits += s.Published(0, threshold) ? 1 : 0;
    }
    return WilsonShare(hits, total);
  };
  // The TPR counts Latin-script machine texts only, while each FPR counts the row's human texts of
  // every script.
  const Share tpr = published([](const Sample& s) { return s.script == Script::Latin; }, machine);
  std::vector<PrecisionRow> out;
  out.push_back(PrecisionOf("all", tpr, published([](const Sample&) { return true; }, human)));
  // Without collection names there are no registers, so only the all row is returned.
  if (names.empty()) return out;
  for (Register reg : {Register::Conversational, Register::Reference}) {
    const Share fpr = published(
        [&](const Sample& s) { return s.group < names.size() && RegisterOf(names[s.group], reference) == reg; },
        human);
    // A register with no human texts gets no row rather than a 0-of-0 FPR.
    if (fpr.total > 0) out.push_back(PrecisionOf(std::string(RegisterName(reg)), tpr, fpr));
  }
  return out;
}

}  // namespace quorvel::train
