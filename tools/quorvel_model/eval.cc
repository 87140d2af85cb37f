// quorvel-model eval: how a chain would treat labelled texts. Every text of
// at least -min-content bytes is judged as the service judges it (the same
// loader, window and probe, picks seeded by the text), --repeat times, and
// the figures are printed as a table (see train/evaluate.h), overall and per
// file: each --human file is a collection, each --machine file a style group.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "detect/defaults.h"
#include "detect/load.h"
#include "quorvel_model/commands.h"
#include "train/corpus.h"
#include "train/eval_report.h"
#include "train/evaluate.h"
#include "train/registers.h"

namespace quorvel::tools {

namespace {

struct EvalArgs {
  std::vector<std::string> human, machine;
  int64_t passes = detect::kDefaultPasses, repeat = 1, heldOut = 0, minContent = detect::kDefaultMinContent,
          window = detect::kDefaultWindow;
  double threshold = detect::kDefaultThreshold;
  std::string svg;
  std::string reference;  // comma-separated names; "" makes every collection conversational
  std::string scoring = "chain";
  std::string heldGroups;  // with evidence: machine groups the fit never read, counted whole
  bool help = false;
};

// The file lists are split off first; everything else is ordinary flags,
// which may come before, between or after the lists.
base::Result<EvalArgs> parseEvalArgs(Args args) {
  EvalArgs a;
  auto [lists, flagArgs] = SplitLists(args, {"human", "machine"});
  a.human = std::move(lists[0]);
  a.machine = std::move(lists[1]);
  base::FlagSet flags("quorvel-model eval DIR");
  flags.Int("passes", &a.passes, "detection passes (the service's -passes)");
  flags.Int("repeat", &a.repeat, "runs per text");
  flags.Int("held-out", &a.heldOut, "keep only the human texts that grow --hold-out PCT set aside");
  flags.Int("min-content", &a.minContent, "shortest text judged, in bytes");
  flags.Int("window", &a.window, "max tokens per sample (the service's -window)");
  flags.Real("threshold", &a.threshold, "publishing threshold (the service's -threshold)");
  flags.String("svg", &a.svg, "draw the confidence histograms into this file");
  flags.String("scoring", &a.scoring, "what decides a verdict: chain or evidence (the service's -scoring)");
  flags.String("hold-out-groups", &a.heldGroups, "with --scoring evidence: machine groups held out whole");
  for (const std::string& name : train::DefaultReferenceCollections()) {
    a.reference += (a.reference.empty() ? "" : ",") + name;
  }
  flags.String("reference", &a.reference, "the reference collections, comma-separated (others are conversational)");
  auto parsed = flags.Parse(flagArgs);
  if (parsed.outcome == base::FlagSet::Outcome::Help) {
    a.help = true;
    return a;
  }
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  if (!parsed.rest.empty()) return base::Fail(base::Errorf("unexpected argument %q", parsed.rest.front()));
  if (a.human.empty()) return base::Fail(base::Error::New("--human needs at least one PATH"));
  if (a.repeat < 1) return base::Fail(base::Error::New("--repeat must be at least 1"));
  if (a.heldOut < 0 || a.heldOut > 100) return base::Fail(base::Error::New("--held-out must be 0 to 100"));
  if (auto s = detect::ParseScoringFlag(a.scoring); !s) return base::Fail(s.error());
  return a;
}

struct Judged {
  std::vector<train::Sample> samples;
  std::vector<std::string> groups;  // one per file, in argument order
};

// Judges the texts of each file as one group. Exact repeats are dropped
// across the whole class (the first file that holds a text keeps it), so no
// text counts twice.
base::Result<Judged> judgeAll(const detect::Detector& d, const std::vector<std::string>& paths, const EvalArgs& a,
                              bool heldOutOnly) {
  Judged out;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    const size_t group = out.groups.size();
    out.groups.push_back(GroupName(path));
    auto texts = train::ReadCorpus({path});
    if (!texts) return base::Fail(texts.error());
    // A group held out whole was never read by the fit: all of it counts.
    bool whole = false;
    for (const std::string& g : train::ParseNameList(a.heldGroups)) whole = whole || g == out.groups.back();
    for (std::string& t : *texts) {
      if (static_cast<int64_t>(t.size()) < a.minContent) continue;
      if (heldOutOnly && !whole && a.heldOut > 0 && !train::HeldOut(t, a.heldOut)) continue;
      if (!seen.insert(t).second) continue;
      std::vector<grammar::Verdict> runs;
      for (int64_t r = 0; r < a.repeat; ++r) runs.push_back(d.Detect({}, t));
      out.samples.push_back(train::MakeSample(t, std::move(runs), group));
    }
  }
  return out;
}

}  // namespace

extern const char kEvalHelp[] =
    "usage: quorvel-model eval DIR --human PATH... [--machine PATH...] [--passes N] [--threshold X]\n"
    "                          [--repeat K] [--held-out PCT] [--min-content N] [--window N] [--svg FILE]\n"
    "                          [--reference NAME,...] [--scoring chain|evidence] [--hold-out-groups G,G]\n"
    "\n"
    "Judges every text of at least --min-content (50) bytes of each class as the service would\n"
    "(texts read as grow reads a corpus; exact repeats dropped) and prints the distributions of\n"
    "DeepWalk, LongMissRate and signed confidence (AI positive), the share of human texts that\n"
    "would be published as AI at --threshold (the false-accusation rate) with a 95% Wilson\n"
    "interval, by length band (50-99, 100-279, 280-999, 1000+ bytes) and by the script of the\n"
    "text's first letter; with --machine the true-positive rate and AUROC, overall and over\n"
    "Latin-script texts only; with --repeat K the share of texts whose published/not-published\n"
    "decision changes between K runs (0 when verdicts are reproducible, as the service's are).\n"
    "Then per group, by length band: each --human file is a collection and each --machine\n"
    "file a style group, named by the file name without its extension (a text in several\n"
    "files counts once, for the first). Human collections are listed by register, each with its\n"
    "limit on the 95% upper bound of false accusations: reference collections (--reference,\n"
    "default austen,brown-fiction,brown-news,brown-prose,crawl,devil,foldoc,gcide,jargon,kjv,\n"
    "manpages,wordnet: dictionaries, scripture, novels, edited prose, manuals) at\n"
    "most 2%, every other collection conversational at most 0.5% (1% at 50-99 bytes); every row\n"
    "gives the AUROC of its Latin-script texts against the Latin-script machine texts of its\n"
    "band, and \"!\" marks a row past its limit or with an AUROC below 0.5. With --machine,\n"
    "precision at threshold when machine texts make 1%, 10% or 30% of notes. Last, a table of\n"
    "thresholds 0.3 to 0.9: the share of human texts published (with its 95% Wilson upper\n"
    "bound) and of machine texts.\n"
    "--held-out PCT keeps only the human texts that grow --hold-out PCT set aside; with\n"
    "--scoring evidence also only the machine texts that evidence train --hold-out PCT set aside,\n"
    "but every text of the groups named by --hold-out-groups G,G (held out whole by evidence train).\n"
    "--scoring evidence ranks and decides by the store's evidence model (AUROC by its log-odds).\n"
    "--svg FILE draws both classes' confidence histograms and the threshold.\n"
    "Flags may come before, between or after the file lists; a list ends at the next flag.\n";

Output Eval(Args args) {
  if (!args.empty() && (args[0] == "-h" || args[0] == "-help" || args[0] == "--help")) return std::string(kEvalHelp);
  if (args.empty() || args[0].starts_with("-")) return base::Fail(base::Error::New("missing model store DIR"));
  auto a = parseEvalArgs(args.subspan(1));
  if (!a) return base::Fail(a.error());
  if (a->help) return std::string(kEvalHelp);
  // The service's own loader: the store is opened read-only, so evaluating
  // never creates a store at a mistyped path nor rewrites one it reads.
  detect::DetectorSettings settings;
  settings.memory = std::string(args[0]);
  settings.passes = a->passes;
  settings.window = a->window;
  settings.scoring = *detect::ParseScoringFlag(a->scoring);
  auto detector = detect::LoadDetector(settings);
  if (!detector) return base::Fail(detector.error());
  auto human = judgeAll(**detector, a->human, *a, true);
  if (!human) return base::Fail(human.error());
  if (human->samples.empty()) return base::Fail(base::Error::New("no human text long enough to judge"));
  Judged machine;
  if (!a->machine.empty()) {
    // An evidence model was fitted on machine texts too: only their held-out
    // share is text it never read.
    auto m = judgeAll(**detector, a->machine, *a, settings.scoring == detect::Scoring::Evidence);
    if (!m) return base::Fail(m.error());
    machine = std::move(*m);
  }
  if (!a->svg.empty()) {
    std::ofstream f(a->svg, std::ios::binary | std::ios::trunc);
    f << train::ConfidenceSvg(human->samples, machine.samples, a->threshold);
    if (!f) return base::Fail(base::Errorf("write %s: %s", a->svg, std::strerror(errno)));
  }
  return train::EvalReport(human->samples, machine.samples,
                           {a->threshold, a->repeat, train::ParseNameList(a->reference)},
                           {human->groups, machine.groups});
}

}  // namespace quorvel::tools
