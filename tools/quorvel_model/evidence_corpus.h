// The labelled corpora of the evidence commands: every --human file is one
// collection, every --machine file one style group, read once, exact repeats
// within a class dropped (the first file keeps a text), texts shorter than
// the service would judge left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "train/evidence_fit.h"

namespace quorvel::tools {

struct EvidenceCorpus {
  std::vector<train::LabelledGroup> groups;  // human files first, then machine files
  std::vector<std::string> digests;          // "name sha256" per file, in argument order
};

base::Result<EvidenceCorpus> ReadEvidenceCorpus(const std::vector<std::string>& human,
                                                const std::vector<std::string>& machine, int64_t minContent);

// A held-out text's label, group and both learners' scores.
struct Scored {
  size_t group;
  bool machine, latin;
  double regression, bayes;
};

// Scores one held-out text with both learners of `fit`, reading it as
// `options` says (window, feature groups, table size).
Scored ScoreHeldOut(const train::EvidenceFit& fit, const train::EvidenceOptions& options, std::string_view text,
                    size_t group, bool machine);

// The AUROCs of both learners over `scored` (machine above human), for the
// texts `take` keeps; {0.5, 0.5} when a class is empty.
template <class Take>
std::pair<double, double> PairAUROC(const std::vector<Scored>& scored, Take take);

}  // namespace quorvel::tools

#include "train/stats.h"

namespace quorvel::tools {

template <class Take>
std::pair<double, double> PairAUROC(const std::vector<Scored>& scored, Take take) {
  std::vector<double> pr, nr, pb, nb;
  for (const Scored& s : scored) {
    if (!take(s)) continue;
    (s.machine ? pr : nr).push_back(s.regression);
    (s.machine ? pb : nb).push_back(s.bayes);
  }
  if (pr.empty() || nr.empty()) return {0.5, 0.5};
  return {train::AUROC(pr, nr), train::AUROC(pb, nb)};
}

}  // namespace quorvel::tools
