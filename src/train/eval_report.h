// The evaluation as an operator reads it: the text report of quorvel-model
// eval and its confidence histograms, drawn from the measurements of
// train/evaluate.h.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "detect/defaults.h"
#include "train/evaluate.h"
#include "train/registers.h"

namespace quorvel::train {

struct EvalOptions {
  double threshold = detect::kDefaultThreshold;
  int64_t repeat = 1;
  // The names of the reference collections; every other human collection is
  // conversational.
  std::vector<std::string> reference = DefaultReferenceCollections();
};

// The names of each class's groups, which Sample::group indexes: the human
// collections and the machine style groups.
struct GroupNames {
  std::vector<std::string> human, machine;
};

// The report as a table; `machine` may be empty (no machine class). After
// the classes' summaries come the Latin-script AUROC beside the overall one,
// the human collections by register (conversational, then reference, each
// with its limit and its Latin-script AUROC; only when the collections are
// named), the machine style groups, precision at shares of machine text
// (with machine texts) and the threshold table.
std::string EvalReport(const std::vector<Sample>& human, const std::vector<Sample>& machine,
                       const EvalOptions& opt, const GroupNames& groups = {});

// One SVG picture: histograms of signed confidence of both classes (shares of
// their texts per bin) and the threshold as a vertical line.
std::string ConfidenceSvg(const std::vector<Sample>& human, const std::vector<Sample>& machine, double threshold);

}  // namespace quorvel::train
