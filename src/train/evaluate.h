// An evaluation of a chain on labelled texts: what the service would do with
// human texts (how many it would falsely publish as AI) and with machine
// texts (how many it would catch), by length band and by script, per group
// (a human collection or a machine style group, one per file), across a
// table of thresholds, with the decisions that change between repeated runs.
// The detector's picks are seeded by the text, so repeated runs agree by
// construction; the flip count stays as the check that they do.
//
// Thread safety: plain values and functions.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/verdict.h"
#include "train/registers.h"
#include "train/stats.h"

namespace quorvel::train {

// One judged text: its length, script and group, and the verdict of each run.
struct Sample {
  size_t bytes = 0;
  Script script = Script::Other;
  std::vector<grammar::Verdict> runs;  // at least one
  size_t group = 0;                    // index into its class's group names

  // Whether run `i` would be published as AI at `threshold`.
  bool Published(size_t i, double threshold) const;
  // Whether the runs disagree about publishing.
  bool Flips(double threshold) const;
};

Sample MakeSample(std::string_view text, std::vector<grammar::Verdict> runs, size_t group = 0);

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

// One group of a class: its texts published as AI in all and per length band
// (bands without texts left out).
struct GroupSummary {
  std::string name;
  BandRow all;
  std::vector<BandRow> bands;
};

// The groups named by `names`, in that order, each with the samples whose
// `group` is its index; a group without samples is listed with zero texts,
// so a file that contributed nothing shows as such. Samples whose index has
// no name are left out.
std::vector<GroupSummary> SummarizeGroups(const std::vector<Sample>& samples, const std::vector<std::string>& names,
                                          double threshold);

// The thresholds of the report's threshold table.
inline constexpr double kTableThresholds[] = {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};

// The shares of each class published as AI at one threshold (first runs).
struct ThresholdRow {
  double threshold = 0;
  Share human, machine;
};
std::vector<ThresholdRow> ThresholdTable(const std::vector<Sample>& human, const std::vector<Sample>& machine);

// The AUROC of machine above human (by combined vote) over the texts of one
// script only, with the counts it rests on.
struct ScriptAUROC {
  double auroc = 0.5;
  int64_t machine = 0, human = 0;
};
ScriptAUROC AUROCOfScript(const std::vector<Sample>& human, const std::vector<Sample>& machine, Script script);

// One row of a human collection: its texts in one length band (or "all"),
// the share published as AI, and the AUROC of the combined vote of its
// Latin-script texts against the Latin-script machine texts of the same band
// ("all": of every band), none when either side has no such text.
struct CollectionRow {
  std::string band;
  std::optional<LengthBand> lengthBand;  // none for "all"
  Share published;
  std::optional<double> auroc;
  int64_t latinHuman = 0, latinMachine = 0;
  bool breaksLimit = false;  // the published share's upper bound is past the register's limit
  bool wrongWay = false;     // AUROC below 0.5: the vote ranks these texts above machine text
};

struct CollectionSummary {
  std::string name;
  Register reg = Register::Conversational;
  std::vector<CollectionRow> rows;  // the length bands that have texts, in order, then "all"
  bool Marked() const;              // any row breaks its limit or points the wrong way
};

// The human collections named by `names` (Sample::group indexes them), each
// in the register that `reference` gives its name, measured against
// `machine`.
std::vector<CollectionSummary> SummarizeCollections(const std::vector<Sample>& human,
                                                    const std::vector<Sample>& machine,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<std::string>& reference, double threshold);

// The AUROC of the Latin-script machine texts above the Latin-script human
// texts of one register's collections.
ScriptAUROC LatinAUROCOfRegister(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                                 const std::vector<std::string>& names, const std::vector<std::string>& reference,
                                 Register reg);

// The shares of machine-written notes at which the report gives precision.
inline constexpr double kMachineShares[] = {0.01, 0.10, 0.30};

// The share of published verdicts that are right when machine texts make
// `share` of all notes, machine texts are published at rate `tpr` and human
// texts at rate `fpr`: share*tpr / (share*tpr + (1-share)*fpr). NaN when
// nothing would be published.
double PrecisionAtShare(double share, double tpr, double fpr);

// Precision at each of kMachineShares for one set of human texts, from the
// Latin-script machine texts' published share and the human texts'
// published share (its point estimate, and its 95% upper bound for a
// cautious reading).
struct PrecisionRow {
  std::string name;
  Share tpr, fpr;
  double precision[std::size(kMachineShares)] = {};
  double cautious[std::size(kMachineShares)] = {};
};
PrecisionRow PrecisionOf(std::string name, const Share& tpr, const Share& fpr);

// The precision rows of the report: all human texts, then (when the human
// collections are named) each register that has texts.
std::vector<PrecisionRow> PrecisionTable(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                                         const std::vector<std::string>& names,
                                         const std::vector<std::string>& reference, double threshold);

// The signed confidences of the first runs.
std::vector<double> FirstSignedConfidences(const std::vector<Sample>& samples);

}  // namespace quorvel::train
