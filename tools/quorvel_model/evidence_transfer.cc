// quorvel-model evidence transfer: how far an evidence model carries to a
// register of human text it never read. Each register's collections are
// left out of a fit whole and then scored against the held-out machine
// texts (the --hold-out share of every style group and the held-out groups).
#include <set>

#include "base/format.h"
#include "quorvel_model/evidence_args.h"
#include "train/corpus.h"
#include "train/registers.h"
#include "train/stats.h"

namespace quorvel::tools {
namespace {

// The registers an operator's corpus is usually made of: mail, fortune
// files and jokes, reference works, and the further human collections of
// scripts/human_corpus.sh.
constexpr const char* kDefaultRegisters =
    "mail=mail-;fortunes=fortune-,tfortunes,pyjokes;reference=austen,crawl,devil,foldoc,gcide,jargon,kjv;"
    "brown=brown;wordnet=wordnet;manpages=manpages";

struct Register {
  std::string name;
  std::vector<std::string> prefixes;
};

base::Result<std::vector<Register>> parseRegisters(const std::string& spec) {
  std::vector<Register> out;
  size_t i = 0;
  while (i <= spec.size()) {
    size_t j = spec.find(';', i);
    if (j == std::string::npos) j = spec.size();
    const std::string item = spec.substr(i, j - i);
    i = j + 1;
    if (item.find_first_not_of(' ') == std::string::npos) continue;
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) return base::Fail(base::Errorf("register %q: want NAME=PREFIX,...", item));
    Register r{item.substr(0, eq), train::ParseNameList(item.substr(eq + 1))};
    if (r.prefixes.empty()) return base::Fail(base::Errorf("register %q names no collection", r.name));
    out.push_back(std::move(r));
  }
  return out;
}

// The register a collection belongs to: the first with a prefix of its name.
int registerOf(const std::string& name, const std::vector<Register>& registers) {
  for (size_t r = 0; r < registers.size(); ++r) {
    for (const std::string& p : registers[r].prefixes) {
      if (name.starts_with(p)) return static_cast<int>(r);
    }
  }
  return -1;
}

}  // namespace

Output EvidenceTransfer(Args args) {
  auto a = ParseEvidenceArgs(args, false);
  if (!a) return base::Fail(a.error());
  if (a->help) return std::string(kEvidenceHelp);
  auto registers = parseRegisters(a->registers.empty() ? kDefaultRegisters : a->registers);
  if (!registers) return base::Fail(registers.error());
  auto corpus = ReadEvidenceCorpus(a->human, a->machine, a->minContent);
  if (!corpus) return base::Fail(corpus.error());
  if (auto r = CheckHeldGroups(*corpus, a->heldGroups); !r) return base::Fail(r.error());

  std::string out = EvidenceProvenanceHead("transfer", *a, *corpus);
  out += "register held out whole   collections   texts   AUROC regression (Latin)   naive Bayes (Latin)\n";
  for (size_t r = 0; r < registers->size(); ++r) {
    std::vector<train::LabelledGroup> fitGroups;
    std::vector<Scored> scored;
    std::vector<const train::LabelledGroup*> left;
    for (const train::LabelledGroup& g : corpus->groups) {
      const bool outOfRegister = !g.machine && registerOf(g.name, *registers) == static_cast<int>(r);
      if (outOfRegister) {
        left.push_back(&g);
        continue;
      }
      train::LabelledGroup kept{g.name, g.machine, {}};
      if (!a->heldGroups.contains(g.name)) {
        for (const std::string& t : g.texts) {
          if (!train::HeldOut(t, a->holdOut)) kept.texts.push_back(t);
        }
      }
      fitGroups.push_back(std::move(kept));
    }
    const std::string& name = (*registers)[r].name;
    if (left.empty()) {
      out += base::Format("%-25s no collection\n", name);
      continue;
    }
    auto fit = train::FitEvidence(fitGroups, a->options);
    if (!fit) return base::Fail(base::Errorf("register %s: %w", name, fit.error()));
    auto score = [&](const std::string& t, bool machine) {
      scored.push_back(ScoreHeldOut(*fit, a->options, t, 0, machine));
    };
    int64_t texts = 0;
    for (const train::LabelledGroup* g : left) {
      for (const std::string& t : g->texts) score(t, false), ++texts;
    }
    for (const train::LabelledGroup& g : corpus->groups) {
      if (!g.machine) continue;
      for (const std::string& t : g.texts) {
        if (a->heldGroups.contains(g.name) || train::HeldOut(t, a->holdOut)) score(t, true);
      }
    }
    auto all = PairAUROC(scored, [](const Scored&) { return true; });
    auto latin = PairAUROC(scored, [](const Scored& s) { return s.latin; });
    out += base::Format("%-25s %11d %7d   %.3f (%.3f)              %.3f (%.3f)\n", name, left.size(), texts, all.first,
                        latin.first, all.second, latin.second);
  }
  return out;
}

}  // namespace quorvel::tools
