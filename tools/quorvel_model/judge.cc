// quorvel-model judge: what the detector says about texts, before it is let
// loose on the network.
//
//   quorvel-model judge DIR [--passes N] [--window N]
//                       [--troll-memory DIR --troll-passes N] [FILE...]
//
// Loads the chains as the service does (the same documents, decoder, thaw and
// constraint factories, the same pass and window semantics and error texts;
// defaults as the service's flags), but from stores opened read-only: the
// service's loader opens its store for writing, which would create an empty
// store at a mistyped path and take the store's lock. Prints the
// verdict text that a published verdict would carry, for each FILE or, with
// no FILE, for standard input ("-" also names standard input). With several
// files each verdict is headed by a line "==> FILE <==", and verdicts are
// separated by an empty line. Flags come before the files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/read_file.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "mindsicle/mindsicle.h"
#include "quorvel_model/commands.h"
#include "service/detect.h"
#include "service/flags.h"
#include "service/settings.h"

namespace quorvel::tools {
namespace {

// The error texts of one chain, as the service words them.
struct ChainTexts {
  const char* open;
  const char* loadWord;
  const char* unmarshalWord;
  const char* loadEvent;
  const char* unmarshalEvent;
};

constexpr ChainTexts mainTexts = {"open memory: %w", "load word mindsicle: %w", "unmarshal word mindsicle: %w",
                                  "load event mindsicle gen %d: %w", "unmarshal event mindsicle gen %d: %w"};
constexpr ChainTexts trollTexts = {"open troll memory: %w", "load troll word mindsicle: %w",
                                   "unmarshal troll word mindsicle: %w", "load troll event mindsicle gen %d: %w",
                                   "unmarshal troll event mindsicle gen %d: %w"};

// Generation 1 thawed under NaturalText, generations 2 to `passes` under
// BondEvent, from the store at `dir` opened read-only.
base::Result<service::Detector::Chain> loadChain(const std::string& dir, int64_t passes, const ChainTexts& texts) {
  auto db = OpenExisting(dir);
  if (!db) return base::Fail(base::Errorf(texts.open, db.error()));
  const axiom::ConstraintFactory wordFactory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  const axiom::ConstraintFactory eventFactory = grammar::ConstraintFactoryFor(grammar::BondEvent());
  mindsicle::Decoder decoder;
  service::Detector::Chain chain;
  for (int64_t g = 1; g <= passes; ++g) {
    const bool word = g == 1;
    auto doc = g <= int64_t{UINT32_MAX} ? db->LoadMindsicle(static_cast<uint32_t>(g))
                                        : base::Result<std::string>(base::Fail(memory::NotFound()));
    if (!doc) {
      return base::Fail(word ? base::Errorf(texts.loadWord, doc.error()) : base::Errorf(texts.loadEvent, g, doc.error()));
    }
    auto m = decoder.Decode(*doc);
    if (!m) {
      return base::Fail(word ? base::Errorf(texts.unmarshalWord, m.error())
                             : base::Errorf(texts.unmarshalEvent, g, m.error()));
    }
    chain.push_back(m->Thaw(word ? wordFactory : eventFactory));
  }
  return chain;
}

}  // namespace

Output Judge(Args args) {
  if (args.empty() || args[0].starts_with("-")) {
    return base::Fail(base::Error::New("missing model store DIR"));
  }
  const std::string memoryDir(args[0]);
  int64_t passes = 8, window = 500, trollPasses = 8;
  std::string trollMemory;
  service::FlagSet flags("quorvel-model judge");
  flags.Int("passes", &passes, "number of detection passes");
  flags.Int("window", &window, "max tokens per sample");
  flags.String("troll-memory", &trollMemory, "model store of the manipulation chain (empty: none)");
  flags.Int("troll-passes", &trollPasses, "number of troll detection passes");
  auto parsed = flags.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.outcome == service::FlagSet::Outcome::Help) return flags.Usage();
  if (parsed.outcome == service::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));

  if (passes < 1) return base::Fail(base::Errorf("init detector: invalid pass count %d: at least 1 is needed", passes));
  auto chain = loadChain(memoryDir, passes, mainTexts);
  if (!chain) return base::Fail(base::Errorf("init detector: %w", chain.error()));
  service::Detector::Chain trollChain;
  if (!trollMemory.empty()) {
    if (trollPasses < 1) {
      return base::Fail(
          base::Errorf("init troll detector: invalid troll pass count %d: at least 1 is needed", trollPasses));
    }
    auto loaded = loadChain(trollMemory, trollPasses, trollTexts);
    if (!loaded) return base::Fail(base::Errorf("init troll detector: %w", loaded.error()));
    trollChain = std::move(*loaded);
  }
  auto detector = service::Detector::FromChains(std::move(*chain), std::move(trollChain), window);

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
    out += detector->Detect({}, texts[i]).String(service::projectLink);
  }
  return out;
}

}  // namespace quorvel::tools
