// An evaluation of a chain on labelled texts: what the service would do with
// human texts (how many it would falsely publish as AI) and with machine
// texts (how many it would catch), by length band and by script, with the
// decisions that change between repeated runs (the probe's walks are random).
//
// Thread safety: plain values and functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/verdict.h"
#include "train/stats.h"

namespace quorvel::train {

// One judged text: its length and script, and the verdict of each run.
struct Sample {
  size_t bytes = 0;
  Script script = Script::Other;
  std::vector<grammar::Verdict> runs;  // at least one

  // Whether run `i` would be published as AI at `threshold`.
  bool Published(size_t i, double threshold) const;
  // Whether the runs disagree about publishing.
  bool Flips(double threshold) const;
};

Sample MakeSample(std::string_view text, std::vector<grammar::Verdict> runs);

struct BandRow {
  std::string name;
  Share published;  // of the class's texts, published as AI (first run)
  Share flips;      // of the class's texts, decision differs between runs
};

struct ClassSummary {
  int64_t texts = 0;
  // Median, 90th and 99th percentile of the first run's figures.
  double deepWalk[3] = {}, longMiss[3] = {}, signedConf[3] = {};
  Share published, flips;
  std::vector<BandRow> bands;    // length bands, in order, empty ones left out
  std::vector<BandRow> scripts;  // scripts, in order, empty ones left out
};

ClassSummary Summarize(const std::vector<Sample>& samples, double threshold);

struct EvalOptions {
  double threshold = 0.5;
  int64_t repeat = 1;
};

// The report as a table; `machine` may be empty (no machine class).
std::string EvalReport(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                       const EvalOptions& opt);

// The signed confidences of the first runs.
std::vector<double> FirstSignedConfidences(const std::vector<Sample>& samples);

// One SVG picture: histograms of signed confidence of both classes (shares of
// their texts per bin) and the threshold as a vertical line.
std::string ConfidenceSvg(const std::vector<Sample>& human, const std::vector<Sample>& machine, double threshold);

}  // namespace quorvel::train
