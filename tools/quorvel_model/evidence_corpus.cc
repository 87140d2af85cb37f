/*
 * Reads the --human and --machine corpus files into one labelled group per file, and scores a
 * held-out text with both learners of a fit. Each file's digest is recorded, then texts shorter
 * than minContent or already seen in the same class are dropped.
 */
#include "quorvel_model/evidence_corpus.h"

#include <set>

#include "base/format.h"
#include "base/hex.h"
#include "base/read_file.h"
#include "quorvel_model/commands.h"
#include "train/corpus.h"

namespace quorvel::tools {

base::Result<EvidenceCorpus> ReadEvidenceCorpus(const std::vector<std::string>& human,
                                                const std::vector<std::string>& machine, int64_t minContent) {
  EvidenceCorpus c;
  for (bool isMachine : {false, true}) {
    // The seen set is per class, so a text repeated across a human and a machine file stays in
    // both, while within a class the earlier file keeps it.
    std::set<std::string> seen;
    for (const std::string& path : isMachine ? machine : human) {
      auto content = base::ReadAll(path);
      if (!content) return base::Fail(content.error());
      train::LabelledGroup g;
      g.name = GroupName(path);
      g.machine = isMachine;
      // The digest covers the whole file before any filtering.
      c.digests.push_back(g.name + " " + base::Sha256Hex(*content));
      for (std::string& t : train::SplitTexts(*content)) {
        if (static_cast<int64_t>(t.size()) < minContent || !seen.insert(t).second) continue;
        g.texts.push_back(std::move(t));
      }
      c.groups.push_back(std::move(g));
    }
  }
  return c;
}

Scored ScoreHeldOut(const train::EvidenceFit& fit, const train::EvidenceOptions& options, std::string_view text,
                    size_t group, bool machine) {
  // The features are extracted once for both learners.
  auto f = evidence::ExtractFeatures(text, options.window, options.groups, options.tableBits);
  // The regression score is scaled and shifted by the model's scale and bias, while the Bayes
  // score is used raw.
  return {group, machine, train::ScriptOf(text) == train::Script::Latin,
          fit.model.scale * fit.model.Raw(f) + fit.model.bias, fit.bayes.Raw(f)};
}

}  // namespace quorvel::tools
