#include "train/evaluate.h"

#include "grammar/chain_walk.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/format.h"
#include "train/chain_run.h"

namespace quorvel::train {
namespace {

constexpr LengthBand kBands[] = {LengthBand::Short, LengthBand::Medium, LengthBand::Long, LengthBand::VeryLong};
constexpr Script kScripts[] = {Script::Latin, Script::Cyrillic, Script::Han, Script::Kana, Script::Arabic,
                               Script::Other};

BandRow row(std::string name, const std::vector<const Sample*>& group, double threshold) {
  int64_t published = 0, flips = 0;
  for (const Sample* s : group) {
    published += s->Published(0, threshold) ? 1 : 0;
    flips += s->Flips(threshold) ? 1 : 0;
  }
  auto n = static_cast<int64_t>(group.size());
  return {std::move(name), WilsonShare(published, n), WilsonShare(flips, n)};
}

void quantiles(std::vector<double> v, double out[3]) {
  out[0] = Quantile(v, 0.5);
  out[1] = Quantile(v, 0.9);
  out[2] = Quantile(v, 0.99);
}

std::string share(const Share& s) {
  return base::Format("%5d/%-6d %6.2f%%  [%5.2f%%, %5.2f%%]", s.hits, s.total, s.rate() * 100, s.low * 100,
                      s.high * 100);
}

std::string rows(const std::string& title, const std::vector<BandRow>& rs, bool withFlips) {
  std::string out = base::Format("  %-10s %-36s%s\n", title, "published as AI   rate     95% CI",
                                 withFlips ? "  flips" : "");
  for (const BandRow& r : rs) {
    out += base::Format("  %-10s %s", r.name, share(r.published));
    if (withFlips) out += base::Format("  %s", share(r.flips));
    out += "\n";
  }
  return out;
}

std::string summaryBlock(const std::string& name, const ClassSummary& c, const EvalOptions& opt) {
  std::string out = base::Format("%s texts: %d\n", name, c.texts);
  out += "  figure          median     p90       p99\n";
  out += base::Format("  DeepWalk        %7.3f  %7.3f  %7.3f\n", c.deepWalk[0], c.deepWalk[1], c.deepWalk[2]);
  out += base::Format("  LongMissRate    %7.3f  %7.3f  %7.3f\n", c.longMiss[0], c.longMiss[1], c.longMiss[2]);
  out += base::Format("  signed conf.    %+7.3f  %+7.3f  %+7.3f   (AI positive)\n", c.signedConf[0], c.signedConf[1],
                      c.signedConf[2]);
  const bool flips = opt.repeat > 1;
  out += rows("length", c.bands, flips);
  out += rows("script", c.scripts, flips);
  out += base::Format("  %-10s %s", "all", share(c.published));
  if (flips) out += base::Format("  %s", share(c.flips));
  out += "\n";
  return out;
}

// `text` padded with spaces to `width` code points.
std::string pad(std::string_view text, size_t width) {
  std::string out(text);
  for (size_t n = base::CodePointCount(text); n < width; ++n) out += ' ';
  return out;
}

std::string groupSection(const std::string& title, const std::string& column, const std::vector<GroupSummary>& gs) {
  size_t width = column.size();
  for (const GroupSummary& g : gs) width = std::max(width, base::CodePointCount(g.name));
  std::string out = title + "\n";
  out += base::Format("  %s %-10s %s\n", pad(column, width), "length", "published as AI   rate     95% CI");
  for (const GroupSummary& g : gs) {
    for (const BandRow& r : g.bands) out += base::Format("  %s %-10s %s\n", pad(g.name, width), r.name, share(r.published));
    out += base::Format("  %s %-10s %s\n", pad(g.name, width), "all", share(g.all.published));
  }
  return out;
}

std::string thresholdSection(const std::vector<ThresholdRow>& rows, bool withMachine) {
  std::string out = "threshold table (share published as AI at each threshold):\n";
  out += "  threshold  human published      95% upper";
  out += withMachine ? "  machine published\n" : "\n";
  for (const ThresholdRow& r : rows) {
    out += base::Format("  %-9.2f  %5d/%-6d %6.2f%%  %6.2f%%", r.threshold, r.human.hits, r.human.total,
                        r.human.rate() * 100, r.human.high * 100);
    if (withMachine) {
      out += base::Format("    %5d/%-6d %6.2f%%", r.machine.hits, r.machine.total, r.machine.rate() * 100);
    }
    out += "\n";
  }
  return out;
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

std::string percent(double share) {
  return std::isnan(share) ? std::string("-") : base::Format("%.2f%%", share * 100);
}

std::string limitText(Register r) {
  const double all = *RegisterLimit(r), shortBand = *RegisterLimit(r, LengthBand::Short);
  if (all == shortBand) {
    return base::Format("95%% upper bound of false accusations at most %.2f%% per collection and at 50-99 bytes",
                        all * 100);
  }
  return base::Format("95%% upper bound of false accusations at most %.2f%% per collection, %.2f%% at 50-99 bytes",
                      all * 100, shortBand * 100);
}

std::string registerSection(Register reg, const std::vector<CollectionSummary>& cs, const ScriptAUROC& latin,
                            double threshold) {
  std::vector<const CollectionSummary*> mine;
  size_t width = std::string_view("collection").size();
  for (const CollectionSummary& c : cs) {
    if (c.reg != reg) continue;
    mine.push_back(&c);
    width = std::max(width, base::CodePointCount(c.name));
  }
  if (mine.empty()) return "";
  std::string out = base::Format("\n%s collections (limit: %s), published as AI at threshold %.2f:\n",
                                 RegisterName(reg), limitText(reg), threshold);
  out += "  AUROC: combined vote of the row's Latin-script texts against the Latin-script machine texts of the\n"
         "  same length band (all: of every band). Marks: x = over the limit; ? = over it only for want of\n"
         "  texts (none published, too few to bring the bound under the limit); ! = AUROC below 0.5, the vote\n"
         "  points the wrong way\n";
  out += base::Format("  %-2s %s %-10s %-36s  AUROC\n", "", pad("collection", width), "length",
                      "published as AI   rate     95% CI");
  for (const CollectionSummary* c : mine) {
    for (const CollectionRow& r : c->rows) {
      const char* limit = !r.breaksLimit ? " " : r.published.hits > 0 ? "x" : "?";
      out += base::Format("  %s%s %s %-10s %s  %s\n", limit, r.wrongWay ? "!" : " ", pad(c->name, width), r.band,
                          share(r.published), r.auroc ? base::Format("%.3f", *r.auroc) : std::string("-"));
    }
  }
  out += base::Format("  Latin-script AUROC, %s collections: ", RegisterName(reg));
  if (latin.machine > 0 && latin.human > 0) {
    out += base::Format("%.3f (%d machine, %d human texts)\n", latin.auroc, latin.machine, latin.human);
  } else {
    out += base::Format("none (%d machine, %d human texts)\n", latin.machine, latin.human);
  }
  return out;
}

std::string precisionSection(const std::vector<PrecisionRow>& rows, double threshold) {
  auto column = [](const std::string& text) { return base::Format("%9s", text); };
  std::string out = base::Format(
      "precision at threshold %.2f: the share of published verdicts that are right if machine texts make p of\n"
      "  notes (TPR: Latin-script machine texts published; FPR: the row's human texts published; the\n"
      "  cautious line takes the FPR at its 95%% upper bound)\n",
      threshold);
  out += base::Format("  %-15s", "human texts") + column("TPR") + column("FPR");
  for (double p : kMachineShares) out += column(base::Format("p=%.0f%%", p * 100));
  out += "\n";
  for (const PrecisionRow& r : rows) {
    out += base::Format("  %-15s", r.name) + column(percent(r.tpr.rate())) + column(percent(r.fpr.rate()));
    for (double p : r.precision) out += column(percent(p));
    out += base::Format("\n    %-13s", "cautious") + column(percent(r.tpr.rate())) + column(percent(r.fpr.high));
    for (double p : r.cautious) out += column(percent(p));
    out += "\n";
  }
  return out;
}

}  // namespace

bool Sample::Published(size_t i, double threshold) const {
  return i < runs.size() && SignedConfidence(runs[i]) >= threshold;
}

bool Sample::Flips(double threshold) const {
  for (size_t i = 1; i < runs.size(); ++i) {
    if (Published(i, threshold) != Published(0, threshold)) return true;
  }
  return false;
}

Sample MakeSample(std::string_view text, std::vector<grammar::Verdict> runs, size_t group) {
  return {text.size(), ScriptOf(text), std::move(runs), group};
}

std::vector<double> FirstSignedConfidences(const std::vector<Sample>& samples) {
  std::vector<double> out;
  for (const Sample& s : samples) out.push_back(SignedConfidence(s.runs.front()));
  return out;
}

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
  return {AUROC(pos, neg), static_cast<int64_t>(pos.size()), static_cast<int64_t>(neg.size())};
}

bool CollectionSummary::Marked() const {
  return std::any_of(rows.begin(), rows.end(), [](const CollectionRow& r) { return r.breaksLimit || r.wrongWay; });
}

std::vector<CollectionSummary> SummarizeCollections(const std::vector<Sample>& human,
                                                    const std::vector<Sample>& machine,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<std::string>& reference, double threshold) {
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
      r.wrongWay = r.auroc && *r.auroc < 0.5;
      c.rows.push_back(std::move(r));
    };
    for (const BandRow& b : groups[g].bands) {
      for (LengthBand lb : kBands) {
        if (BandName(lb) == b.name) add(b, lb);
      }
    }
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
    if (s.group < names.size() && RegisterOf(names[s.group], reference) == reg) mine.push_back(s);
  }
  return AUROCOfScript(mine, machine, Script::Latin);
}

double PrecisionAtShare(double share, double tpr, double fpr) {
  const double caught = share * tpr, accused = (1 - share) * fpr;
  return caught + accused > 0 ? caught / (caught + accused) : std::nan("");
}

PrecisionRow PrecisionOf(std::string name, const Share& tpr, const Share& fpr) {
  PrecisionRow r{std::move(name), tpr, fpr};
  for (size_t i = 0; i < std::size(kMachineShares); ++i) {
    r.precision[i] = PrecisionAtShare(kMachineShares[i], tpr.rate(), fpr.rate());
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
  const Share tpr = published([](const Sample& s) { return s.script == Script::Latin; }, machine);
  std::vector<PrecisionRow> out;
  out.push_back(PrecisionOf("all", tpr, published([](const Sample&) { return true; }, human)));
  if (names.empty()) return out;
  for (Register reg : {Register::Conversational, Register::Reference}) {
    const Share fpr = published(
        [&](const Sample& s) { return s.group < names.size() && RegisterOf(names[s.group], reference) == reg; },
        human);
    if (fpr.total > 0) out.push_back(PrecisionOf(std::string(RegisterName(reg)), tpr, fpr));
  }
  return out;
}

std::string EvalReport(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                       const EvalOptions& opt, const GroupNames& groups) {
  std::string out = base::Format("threshold %.2f: a text is published as AI when its verdict says AI with at "
                                 "least this confidence%s\n\n",
                                 opt.threshold,
                                 opt.repeat > 1 ? base::Format("; %d runs per text, flips = decision changed "
                                                               "between runs", opt.repeat)
                                                : std::string());
  ClassSummary h = Summarize(human, opt.threshold);
  out += summaryBlock("human", h, opt);
  out += base::Format("false-accusation rate (human published as AI): %s\n", share(h.published));
  if (!machine.empty()) {
    ClassSummary m = Summarize(machine, opt.threshold);
    out += "\n" + summaryBlock("machine", m, opt);
    // Ranked by the combined vote: the confidence saturates at 1 on both
    // sides, so it ties most texts.
    std::vector<double> pos, neg;
    for (const Sample& s : machine) pos.push_back(grammar::CombinedVote(s.runs.front()));
    for (const Sample& s : human) neg.push_back(grammar::CombinedVote(s.runs.front()));
    out += base::Format("true-positive rate (machine published as AI): %s\n", share(m.published));
    out += base::Format("AUROC (combined vote, machine above human): %.3f\n", AUROC(pos, neg));
    const ScriptAUROC latin = AUROCOfScript(human, machine, Script::Latin);
    if (latin.machine > 0 && latin.human > 0) {
      out += base::Format("AUROC, Latin-script texts only: %.3f (%d machine, %d human texts)\n", latin.auroc,
                          latin.machine, latin.human);
    } else {
      out += base::Format("AUROC, Latin-script texts only: none (%d machine, %d human texts)\n", latin.machine,
                          latin.human);
    }
  }
  const std::string at = base::Format(", published as AI at threshold %.2f:", opt.threshold);
  if (!groups.human.empty()) {
    const std::vector<CollectionSummary> cs =
        SummarizeCollections(human, machine, groups.human, opt.reference, opt.threshold);
    for (Register reg : {Register::Conversational, Register::Reference}) {
      out += registerSection(reg, cs,
                             LatinAUROCOfRegister(human, machine, groups.human, opt.reference, reg), opt.threshold);
    }
  }
  if (!machine.empty() && !groups.machine.empty()) {
    out += "\n" + groupSection("machine style groups" + at, "style group",
                               SummarizeGroups(machine, groups.machine, opt.threshold));
  }
  if (!machine.empty()) {
    out += "\n" + precisionSection(PrecisionTable(human, machine, groups.human, opt.reference, opt.threshold),
                                   opt.threshold);
  }
  out += "\n" + thresholdSection(ThresholdTable(human, machine), !machine.empty());
  return out;
}

std::string ConfidenceSvg(const std::vector<Sample>& human, const std::vector<Sample>& machine, double threshold) {
  constexpr int kBins = 40, kW = 640, kH = 320, kPad = 40;
  auto histogram = [](const std::vector<Sample>& samples) {
    std::vector<double> bins(kBins, 0);
    for (double s : FirstSignedConfidences(samples)) {
      int b = std::min(kBins - 1, std::max(0, static_cast<int>((s + 1) / 2 * kBins)));
      bins[b] += 1;
    }
    for (double& b : bins) b /= samples.empty() ? 1 : static_cast<double>(samples.size());
    return bins;
  };
  std::vector<double> hh = histogram(human), mh = histogram(machine);
  double top = 0.01;
  for (int i = 0; i < kBins; ++i) top = std::max({top, hh[i], mh[i]});
  const double bw = static_cast<double>(kW - 2 * kPad) / kBins, plotH = kH - 2 * kPad;
  auto x = [&](double s) { return kPad + (s + 1) / 2 * (kW - 2 * kPad); };
  std::string out = base::Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
      "font-size=\"11\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      kW, kH);
  auto bars = [&](const std::vector<double>& bins, const char* colour) {
    for (int i = 0; i < kBins; ++i) {
      if (bins[i] <= 0) continue;
      double h = bins[i] / top * plotH;
      out += base::Format("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\" "
                          "fill-opacity=\"0.5\"/>\n",
                          kPad + i * bw, kH - kPad - h, bw, h, colour);
    }
  };
  bars(hh, "#1f77b4");
  bars(mh, "#d62728");
  out += base::Format("<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"black\" stroke-dasharray=\"4 3\"/>\n",
                      x(threshold), kPad, x(threshold), kH - kPad);
  out += base::Format("<line x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\" stroke=\"black\"/>\n", kPad, kH - kPad,
                      kW - kPad, kH - kPad);
  for (double t : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
    out += base::Format("<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%+.1f</text>\n", x(t), kH - kPad + 14, t);
  }
  out += base::Format("<text x=\"%d\" y=\"%d\">signed confidence (human negative, AI positive); dashed: threshold "
                      "%.2f; bar height: share of the class's texts</text>\n",
                      kPad, kPad - 22, threshold);
  out += base::Format("<text x=\"%d\" y=\"%d\" fill=\"#1f77b4\">human (%d texts)</text>\n", kPad, kPad - 8,
                      human.size());
  if (!machine.empty()) {
    out += base::Format("<text x=\"%d\" y=\"%d\" fill=\"#d62728\">machine (%d texts)</text>\n", kPad + 160,
                        kPad - 8, machine.size());
  }
  out += "</svg>\n";
  return out;
}

}  // namespace quorvel::train
