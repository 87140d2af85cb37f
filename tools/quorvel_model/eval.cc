// quorvel-model eval: how a chain would treat labelled texts. Every text of
// at least -min-content bytes is judged as the service judges it (the same
// loader, window and probe, with the process-wide random walks), --repeat
// times, and the figures are printed as a table (see train/evaluate.h).
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/format.h"
#include "quorvel_model/commands.h"
#include "service/detect.h"
#include "service/flags.h"
#include "train/corpus.h"
#include "train/evaluate.h"

namespace quorvel::tools {
namespace {

struct EvalArgs {
  std::vector<std::string> human, machine;
  int64_t passes = 8, repeat = 1, heldOut = 0, minContent = 50, window = 500;
  double threshold = 0.5;
  std::string svg;
};

base::Result<EvalArgs> parseEvalArgs(Args args) {
  EvalArgs a;
  std::vector<std::string>* list = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    std::string_view name = arg;
    while (name.starts_with("-") && name.size() > 1) name.remove_prefix(1);
    if (!arg.starts_with("-") || arg == "-") {
      if (list == nullptr) return base::Fail(base::Errorf("unexpected argument %q", arg));
      list->emplace_back(arg);
      continue;
    }
    if (name == "human") {
      list = &a.human;
      continue;
    }
    if (name == "machine") {
      list = &a.machine;
      continue;
    }
    list = nullptr;
    std::string value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    } else if (i + 1 < args.size()) {
      value = std::string(args[++i]);
    } else {
      return base::Fail(base::Errorf("flag needs an argument: %s", arg));
    }
    bool range = false;
    auto integer = [&](int64_t* out) -> base::Result<void> {
      auto v = service::ParseFlagInt(value, &range);
      if (!v) return base::Fail(base::Errorf("invalid value %q for flag -%s", value, name));
      *out = *v;
      return base::Ok();
    };
    base::Result<void> r = base::Ok();
    if (name == "passes") {
      r = integer(&a.passes);
    } else if (name == "repeat") {
      r = integer(&a.repeat);
    } else if (name == "held-out") {
      r = integer(&a.heldOut);
    } else if (name == "min-content") {
      r = integer(&a.minContent);
    } else if (name == "window") {
      r = integer(&a.window);
    } else if (name == "threshold") {
      auto v = service::ParseFlagReal(value, &range);
      if (!v) return base::Fail(base::Errorf("invalid value %q for flag -%s", value, name));
      a.threshold = *v;
    } else if (name == "svg") {
      a.svg = value;
    } else {
      return base::Fail(base::Errorf("flag provided but not defined: %s", arg));
    }
    if (!r) return base::Fail(r.error());
  }
  if (a.human.empty()) return base::Fail(base::Error::New("--human needs at least one PATH"));
  if (a.repeat < 1) return base::Fail(base::Error::New("--repeat must be at least 1"));
  if (a.heldOut < 0 || a.heldOut > 100) return base::Fail(base::Error::New("--held-out must be 0 to 100"));
  return a;
}

base::Result<std::vector<train::Sample>> judgeAll(const service::Detector& d, const std::vector<std::string>& paths,
                                                  const EvalArgs& a, bool heldOutOnly) {
  auto texts = train::ReadCorpus(paths);
  if (!texts) return base::Fail(texts.error());
  std::vector<std::string> kept = train::Deduplicate(std::move(*texts));
  if (heldOutOnly && a.heldOut > 0) kept = train::SelectHeldOut(std::move(kept), a.heldOut, true);
  std::vector<train::Sample> out;
  for (const std::string& t : kept) {
    if (static_cast<int64_t>(t.size()) < a.minContent) continue;
    std::vector<grammar::Verdict> runs;
    for (int64_t r = 0; r < a.repeat; ++r) runs.push_back(d.Detect({}, t));
    out.push_back(train::MakeSample(t, std::move(runs)));
  }
  return out;
}

}  // namespace

extern const char kEvalHelp[] =
    "usage: quorvel-model eval DIR --human PATH... [--machine PATH...] [--passes N] [--threshold X]\n"
    "                          [--repeat K] [--held-out PCT] [--min-content N] [--window N] [--svg FILE]\n"
    "\n"
    "Judges every text of at least --min-content (50) bytes of each class as the service would\n"
    "(texts read as grow reads a corpus; exact repeats dropped) and prints the distributions of\n"
    "DeepWalk, LongMissRate and signed confidence (AI positive), the share of human texts that\n"
    "would be published as AI at --threshold (the false-accusation rate) with a 95% Wilson\n"
    "interval, by length band (50-99, 100-279, 280-999, 1000+ bytes) and by the script of the\n"
    "text's first letter; with --machine the true-positive rate and AUROC; with --repeat K the\n"
    "share of texts whose published/not-published decision changes between K runs.\n"
    "--held-out PCT keeps only the human texts that grow --hold-out PCT set aside.\n"
    "--svg FILE draws both classes' confidence histograms and the threshold.\n";

Output Eval(Args args) {
  for (std::string_view a : args) {
    if (a == "-h" || a == "-help" || a == "--help") return std::string(kEvalHelp);
  }
  if (args.empty() || args[0].starts_with("-")) return base::Fail(base::Error::New("missing model store DIR"));
  auto a = parseEvalArgs(args.subspan(1));
  if (!a) return base::Fail(a.error());
  auto detector = service::NewDetector(std::string(args[0]), a->passes, a->window);
  if (!detector) return base::Fail(base::Errorf("init detector: %w", detector.error()));
  auto human = judgeAll(**detector, a->human, *a, true);
  if (!human) return base::Fail(human.error());
  if (human->empty()) return base::Fail(base::Error::New("no human text long enough to judge"));
  std::vector<train::Sample> machine;
  if (!a->machine.empty()) {
    auto m = judgeAll(**detector, a->machine, *a, false);
    if (!m) return base::Fail(m.error());
    machine = std::move(*m);
  }
  if (!a->svg.empty()) {
    std::ofstream f(a->svg, std::ios::binary | std::ios::trunc);
    f << train::ConfidenceSvg(*human, machine, a->threshold);
    if (!f) return base::Fail(base::Errorf("write %s: %s", a->svg, std::strerror(errno)));
  }
  return train::EvalReport(*human, machine, {a->threshold, a->repeat});
}

}  // namespace quorvel::tools
