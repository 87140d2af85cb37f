// quorvel-model judge: what the detector says about texts, before it is let
// loose on the network.
//
//   quorvel-model judge DIR [--passes N] [--window N]
//                       [--troll-memory DIR --troll-passes N] [FILE...]
//
// Loads the chains with the service's own loader (stores opened read-only,
// the same pass and window semantics and error texts; defaults as the
// service's flags) and judges with its Detect, whose random picks come from
// the text, so the verdict printed is the one the service publishes for the
// same note and chain. Prints the
// verdict text that a published verdict would carry, for each FILE or, with
// no FILE, for standard input ("-" also names standard input). With several
// files each verdict is headed by a line "==> FILE <==", and verdicts are
// separated by an empty line. Flags come before the files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/read_file.h"
#include "detect/load.h"
#include "detect/verdict_text.h"
#include "quorvel_model/commands.h"

namespace quorvel::tools {

Output Judge(Args args) {
  if (args.empty() || args[0].starts_with("-")) {
    return base::Fail(base::Error::New("missing model store DIR"));
  }
  const std::string memoryDir(args[0]);
  detect::DetectorSettings settings;
  settings.memory = memoryDir;
  base::FlagSet flags("quorvel-model judge");
  flags.Int("passes", &settings.passes, "number of detection passes");
  flags.Int("window", &settings.window, "max tokens per sample");
  flags.String("troll-memory", &settings.trollMemory, "model store of the manipulation chain (empty: none)");
  flags.Int("troll-passes", &settings.trollPasses, "number of troll detection passes");
  std::string scoring(detect::ScoringName(settings.scoring));
  flags.String("scoring", &scoring, "what decides a verdict: chain or evidence (the service's -scoring)");
  auto parsed = flags.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.outcome == base::FlagSet::Outcome::Help) return flags.Usage();
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  auto scoringValue = detect::ParseScoringFlag(scoring);
  if (!scoringValue) return base::Fail(scoringValue.error());
  settings.scoring = *scoringValue;

  // The service's own loader, which opens stores read-only.
  auto detector = detect::LoadDetector(settings);
  if (!detector) return base::Fail(detector.error());

  std::vector<std::string> files = parsed.rest;
  if (files.empty()) files.push_back("-");
  std::vector<std::string> texts;
  for (const std::string& file : files) {
    auto text = base::ReadAll(file);
    if (!text) return base::Fail(text.error());
    texts.push_back(std::move(*text));
  }
  std::string out;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files.size() > 1) out += base::Format("%s==> %s <==\n", i > 0 ? "\n" : "", files[i]);
    out += detect::VerdictText((*detector)->Detect({}, texts[i]));
  }
  return out;
}

}  // namespace quorvel::tools
