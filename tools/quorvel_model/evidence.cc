// quorvel-model evidence: trains an evidence model on labelled corpora and
// stores it with a chain (train), stores a model document made elsewhere
// (import), and measures how far a model carries to a register it never
// read (transfer, evidence_transfer.cc).
#include <cmath>
#include <fstream>
#include <set>

#include "base/flags.h"
#include "base/format.h"
#include "base/read_file.h"
#include "evidence/document.h"
#include "memory/memory.h"
#include "quorvel_model/commands.h"
#include "quorvel_model/evidence_args.h"
#include "quorvel_model/evidence_corpus.h"
#include "train/corpus.h"
#include "train/stats.h"

namespace quorvel::tools {
namespace {

// Stores `doc` as the evidence model of the existing store at `dir`.
base::Result<void> storeEvidence(const std::string& dir, const std::string& doc) {
  // A store must already hold a chain: the model belongs to one.
  if (auto probe = memory::DB::OpenReadOnly(dir); !probe) return base::Fail(probe.error());
  // The store is opened for writing only after the read-only probe has succeeded. Each failure is
  // wrapped with the step that failed.
  auto db = memory::DB::Open(dir);
  if (!db) return base::Fail(base::Errorf("open memory: %w", db.error()));
  if (auto r = db->StoreEvidence(doc); !r) return base::Fail(base::Errorf("store evidence: %w", r.error()));
  // A failure to close is reported too, so success is returned only once the store has been closed
  // without error.
  if (auto r = db->Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  return base::Ok();
}

// The held-out texts scored by both learners.
std::vector<Scored> scoreHeldOut(const train::EvidenceFit& fit, const std::vector<train::LabelledGroup>& groups,
                                 const EvidenceArgs& a, const std::set<std::string>& heldGroups) {
  // A text of a held-out group is always scored. In any other group, only the --hold-out share is
  // scored. The group index travels with each score so that per-collection figures can filter on
  // it.
  std::vector<Scored> out;
  for (size_t g = 0; g < groups.size(); ++g) {
    const bool wholeGroup = heldGroups.contains(groups[g].name);
    for (const std::string& t : groups[g].texts) {
      if (!wholeGroup && !train::HeldOut(t, a.holdOut)) continue;
      out.push_back(ScoreHeldOut(fit, a.options, t, g, groups[g].machine));
    }
  }
  return out;
}

// Reads the corpus and checks the held-out groups. It fits on the texts outside both hold-outs,
// scores the held-out texts, and builds the provenance. The model is then written either to --out
// or into the store.
Output train(Args args) {
  auto a = ParseEvidenceArgs(args, true);
  if (!a) return base::Fail(a.error());
  if (a->help) return std::string(kEvidenceHelp);
  auto corpus = ReadEvidenceCorpus(a->human, a->machine, a->minContent);
  if (!corpus) return base::Fail(corpus.error());
  if (auto r = CheckHeldGroups(*corpus, a->heldGroups); !r) return base::Fail(r.error());
  // The fit reads what is neither in the held-out share nor in a held-out group.
  std::vector<train::LabelledGroup> fitGroups;
  for (const train::LabelledGroup& g : corpus->groups) {
    // Each group keeps its name and machine flag even when emptied, so fitGroups matches
    // corpus->groups index for index.
    train::LabelledGroup kept{g.name, g.machine, {}};
    if (!a->heldGroups.contains(g.name)) {
      for (const std::string& t : g.texts) {
        if (!train::HeldOut(t, a->holdOut)) kept.texts.push_back(t);
      }
    }
    fitGroups.push_back(std::move(kept));
  }
  auto fit = train::FitEvidence(fitGroups, a->options);
  if (!fit) return base::Fail(fit.error());
  // Scoring reads the full corpus groups, not fitGroups, because the held-out texts were removed
  // from the latter.
  const std::vector<Scored> scored = scoreHeldOut(*fit, corpus->groups, *a, a->heldGroups);

  std::string p = EvidenceProvenanceHead("train", *a, *corpus);
  p += base::Format("fit: %d texts, calibration %d texts (AUROC regression %.3f, naive Bayes %.3f)\n",
                    fit->trainTexts, fit->calibrationTexts, fit->calibrationAUROC, fit->bayesCalibrationAUROC);
  // The first value of each pair is the regression's AUROC and the second the naive Bayes AUROC,
  // in the order the format string prints them.
  auto all = PairAUROC(scored, [](const Scored&) { return true; });
  auto latin = PairAUROC(scored, [](const Scored& s) { return s.latin; });
  int64_t heldHuman = 0, heldMachine = 0;
  for (const Scored& s : scored) (s.machine ? heldMachine : heldHuman) += 1;
  p += base::Format("held out: %d human, %d machine texts; AUROC regression %.3f (Latin %.3f), naive Bayes %.3f "
                    "(Latin %.3f)\n",
                    heldHuman, heldMachine, all.first, latin.first, all.second, latin.second);
  // For each human collection, the Latin held-out texts are ranked against every Latin held-out
  // machine text. A collection without such texts is skipped.
  for (size_t g = 0; g < corpus->groups.size(); ++g) {
    if (corpus->groups[g].machine) continue;
    bool latin = false;
    for (const Scored& s : scored) latin = latin || (s.latin && s.group == g);
    if (!latin) continue;  // nothing to rank
    auto r = PairAUROC(scored, [&](const Scored& s) { return s.latin && (s.machine || s.group == g); });
    p += base::Format("held out %s: Latin AUROC regression %.3f, naive Bayes %.3f\n", corpus->groups[g].name,
                      r.first, r.second);
  }
  // The provenance is set before encoding, so it travels inside the stored document.
  fit->model.provenance = p;
  const std::string doc = evidence::EncodeModel(fit->model);
  if (!a->out.empty()) {
    std::ofstream f(a->out, std::ios::binary | std::ios::trunc);
    f.write(doc.data(), static_cast<std::streamsize>(doc.size()));
    // The file is closed before the stream state is checked, so a failure while flushing is also
    // reported.
    f.close();
    if (!f) return base::Fail(base::Errorf("write %s: failed", a->out));
  } else if (auto r = storeEvidence(a->store, doc); !r) {
    return base::Fail(r.error());
  }
  return p;
}

Output import(Args args) {
  if (args.size() != 2) return base::Fail(base::Error::New("usage: evidence import DIR FILE"));
  auto doc = base::ReadAll(std::string(args[1]));
  if (!doc) return base::Fail(doc.error());
  // Only a document the service would load is stored.
  if (auto m = evidence::DecodeModel(*doc); !m) return base::Fail(m.error());
  if (auto r = storeEvidence(std::string(args[0]), *doc); !r) return base::Fail(r.error());
  return std::string();
}

}  // namespace

// Dispatches on the first argument. An empty argument list prints the help text.
Output Evidence(Args args) {
  if (args.empty() || args[0] == "-h" || args[0] == "-help" || args[0] == "--help") return std::string(kEvidenceHelp);
  if (args[0] == "train") return train(args.subspan(1));
  if (args[0] == "import") return import(args.subspan(1));
  if (args[0] == "transfer") return EvidenceTransfer(args.subspan(1));
  return base::Fail(base::Errorf("unknown evidence command %q (train, import, transfer)", args[0]));
}

}  // namespace quorvel::tools
