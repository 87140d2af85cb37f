/*
 * Turns the evaluation's measurements into a fixed-width text report and an SVG histogram.
 * EvalReport summarises each class with Summarize, then appends the Latin-script AUROC, the
 * per-register collection tables, the machine style groups, the precision table and the threshold
 * table. Each section is drawn by one helper in the anonymous namespace, which returns finished
 * lines ending in a newline. The helpers only format: every figure comes from the functions of
 * train/evaluate.h, so a change to a number belongs there and a change to a column belongs here.
 * Columns are aligned with printf-style widths, and names are aligned by code point through pad.
 */
#include "train/eval_report.h"

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace quorvel::train {
namespace {

// Prints hits/total, then rate() and the low and high bounds scaled to percent. Its width is
// fixed, so rows stack under the header strings of rows, groupSection and registerSection.
std::string share(const Share& s) {
  return base::Format("%5d/%-6d %6.2f%%  [%5.2f%%, %5.2f%%]", s.hits, s.total, s.rate() * 100, s.low * 100,
                      s.high * 100);
}

// A header line, then one line per band or script row. The flips share is appended only with
// withFlips, so the header and the rows always carry the same number of columns.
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

// Quantile figures come first, then the length rows, the script rows and the class total. Flips
// are shown only when each text ran more than once (repeat > 1), since with a single run no
// decision can change.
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
  // Counts code points rather than bytes, so a name with multibyte characters takes as many
  // columns as an ASCII name of equal length. A text already at or past width is returned
  // unchanged, never cut.
  for (size_t n = base::CodePointCount(text); n < width; ++n) out += ' ';
  return out;
}

// The name column is as wide as the longest group name or the column header, whichever is wider,
// measured in code points. Each group then gets one line per length band that has texts, followed
// by its all line.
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

// One line per threshold. The human share is followed by its 95% upper bound. The machine column
// and its header are dropped together when withMachine is false.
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

// NaN, which PrecisionAtShare returns when nothing would be published, prints as a dash instead of
// a number.
std::string percent(double share) {
  return std::isnan(share) ? std::string("-") : base::Format("%.2f%%", share * 100);
}

// When a register's limit over all bands equals its 50-99 byte limit, the text states one figure;
// otherwise it states both.
std::string limitText(Register r) {
  const double all = *RegisterLimit(r), shortBand = *RegisterLimit(r, LengthBand::Short);
  if (all == shortBand) {
    return base::Format("95%% upper bound of false accusations at most %.2f%% per collection and at 50-99 bytes",
                        all * 100);
  }
  return base::Format("95%% upper bound of false accusations at most %.2f%% per collection, %.2f%% at 50-99 bytes",
                      all * 100, shortBand * 100);
}

// Keeps pointers to this register's collections in input order and widens the name column to the
// longest name. A register without collections yields an empty string, so EvalReport can append
// both registers unconditionally.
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
      // A row past its limit is marked x if it published any text. It is marked ? if it published
      // none, because then only more texts could bring the bound down. The second mark column
      // holds ! when the AUROC is under 0.5.
      const char* limit = !r.breaksLimit ? " " : r.published.hits > 0 ? "x" : "?";
      out += base::Format("  %s%s %s %-10s %s  %s\n", limit, r.wrongWay ? "!" : " ", pad(c->name, width), r.band,
                          share(r.published), r.auroc ? base::Format("%.3f", *r.auroc) : std::string("-"));
    }
  }
  out += base::Format("  Latin-script AUROC, %s collections: ", RegisterName(reg));
  // An AUROC needs Latin-script texts on both sides; otherwise only the two counts are printed.
  if (latin.machine > 0 && latin.human > 0) {
    out += base::Format("%.3f (%d machine, %d human texts)\n", latin.auroc, latin.machine, latin.human);
  } else {
    out += base::Format("none (%d machine, %d human texts)\n", latin.machine, latin.human);
  }
  return out;
}

std::string precisionSection(const std::vector<PrecisionRow>& rows, double threshold) {
  // Nine-character right-aligned columns, so percents and dashes line up under the p= headers.
  auto column = [](const std::string& text) { return base::Format("%9s", text); };
  std::string out = base::Format(
      "precision at threshold %.2f: the share of published verdicts that are right if machine texts make p of\n"
      "  notes (TPR: Latin-script machine texts published; FPR: the row's human texts published; the\n"
      "  cautious line takes the FPR at its 95%% upper bound)\n",
      threshold);
  out += base::Format("  %-15s", "human texts") + column("TPR") + column("FPR");
  // One header per entry of kMachineShares; for example, 0.01 prints as p=1%.
  for (double p : kMachineShares) out += column(base::Format("p=%.0f%%", p * 100));
  out += "\n";
  for (const PrecisionRow& r : rows) {
    out += base::Format("  %-15s", r.name) + column(percent(r.tpr.rate())) + column(percent(r.fpr.rate()));
    for (double p : r.precision) out += column(percent(p));
    // The cautious line repeats the TPR but puts the FPR's 95% upper bound in place of its rate.
    // This matches the cautious values that PrecisionOf computed from fpr.high.
    out += base::Format("\n    %-13s", "cautious") + column(percent(r.tpr.rate())) + column(percent(r.fpr.high));
    for (double p : r.cautious) out += column(percent(p));
    out += "\n";
  }
  return out;
}

}  // namespace

// Sections come in a fixed order, and each appears only when its inputs exist. Machine figures
// need machine texts; collection tables need named human collections; style groups need both
// machine texts and their names. The threshold table always appears, without its machine column
// when there are no machine texts.
std::string EvalReport(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                       const EvalOptions& opt, const GroupNames& groups) {
  std::string out = base::Format("threshold %.2f: a text is published as AI when its verdict says AI with at "
                                 "least this confidence%s\n\n",
                                 opt.threshold,
                                 opt.repeat > 1 ? base::Format("; %d runs per text, flips = decision changed "
                                                               "between runs", opt.repeat)
                                                : std::string());
  // Every sample needs at least one run, because Summarize and the votes below read runs.front().
  ClassSummary h = Summarize(human, opt.threshold);
  out += summaryBlock("human", h, opt);
  out += base::Format("false-accusation rate (human published as AI): %s\n", share(h.published));
  if (!machine.empty()) {
    ClassSummary m = Summarize(machine, opt.threshold);
    out += "\n" + summaryBlock("machine", m, opt);
    // Ranked by the combined vote: the confidence saturates at 1 on both
    // sides, so it ties most texts.
    std::vector<double> pos, neg;
    // Only the first run's vote is ranked; repeated runs show up in the flips columns instead.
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
  // A title suffix; here only the machine style-group section uses it.
  const std::string at = base::Format(", published as AI at threshold %.2f:", opt.threshold);
  if (!groups.human.empty()) {
    const std::vector<CollectionSummary> cs =
        SummarizeCollections(human, machine, groups.human, opt.reference, opt.threshold);
    // Conversational first, then reference. Each section gets the AUROC of all Latin-script
    // machine texts against the Latin-script human texts of that register's collections only.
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

// Bins signed confidence over [-1, 1] into 40 equal bins of width 0.05. Both classes are drawn as
// half-transparent bars on a shared axis, so where they overlap the two colours blend.
std::string ConfidenceSvg(const std::vector<Sample>& human, const std::vector<Sample>& machine, double threshold) {
  constexpr int kBins = 40, kW = 640, kH = 320, kPad = 40;
  auto histogram = [](const std::vector<Sample>& samples) {
    std::vector<double> bins(kBins, 0);
    for (double s : FirstSignedConfidences(samples)) {
      // Maps s to a bin: s = -1 gives 0, s = 0.5 gives 1.5 / 2 * 40 = 30, and s = 1 would give 40,
      // so the clamp moves it into the last bin. The clamp does the same for any value outside
      // [-1, 1].
      int b = std::min(kBins - 1, std::max(0, static_cast<int>((s + 1) / 2 * kBins)));
      bins[b] += 1;
    }
    // Bars show shares of the class, not counts, so classes of different size can be compared. An
    // empty class divides by 1 and stays all zero.
    for (double& b : bins) b /= samples.empty() ? 1 : static_cast<double>(samples.size());
    return bins;
  };
  std::vector<double> hh = histogram(human), mh = histogram(machine);
  // The 0.01 floor keeps the scale finite when both histograms are empty.
  double top = 0.01;
  for (int i = 0; i < kBins; ++i) top = std::max({top, hh[i], mh[i]});
  // With these constants each bin is 560 / 40 = 14 pixels wide, and bars rise at most 240 pixels.
  const double bw = static_cast<double>(kW - 2 * kPad) / kBins, plotH = kH - 2 * kPad;
  // Uses the same mapping as the bins: -1 lands at x = 40, 1 at x = 600, and a threshold of 0.5 at
  // 40 + 0.75 * 560 = 460.
  auto x = [&](double s) { return kPad + (s + 1) / 2 * (kW - 2 * kPad); };
  std::string out = base::Format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" font-family=\"sans-serif\" "
      "font-size=\"11\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
      kW, kH);
  auto bars = [&](const std::vector<double>& bins, const char* colour) {
    for (int i = 0; i < kBins; ++i) {
      if (bins[i] <= 0) continue;
      // Scaled so that the tallest bin of either class fills the plot height. SVG y grows
      // downward, so a bar starts at the baseline minus its height.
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
  // The machine legend is written only when there are machine texts, matching the empty machine
  // histogram.
  if (!machine.empty()) {
    out += base::Format("<text x=\"%d\" y=\"%d\" fill=\"#d62728\">machine (%d texts)</text>\n", kPad + 160,
                        kPad - 8, machine.size());
  }
  out += "</svg>\n";
  return out;
}

}  // namespace quorvel::train
