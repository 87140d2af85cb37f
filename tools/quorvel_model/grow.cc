// quorvel-model grow: a whole chain from a corpus, written as a new model
// store. The method (sites, threading, later generations, calibration) is
// described in the help text below and in src/train/.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/flags.h"
#include "evidence/document.h"
#include "base/format.h"
#include "base/read_file.h"
#include "chainstore/chain_store.h"
#include "quorvel_model/commands.h"
#include "train/corpus.h"
#include "train/design.h"
#include "train/recipe.h"
#include "train/grower.h"
#include "train/picks.h"
#include "train/thread.h"

namespace quorvel::tools {
namespace {

// `dir` without trailing slashes, so that the store beside it is "out.growing"
// and not "out/.growing" inside the place it is to be renamed to.
std::string storePath(std::string_view dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  // With "out//" this gives "out", and a lone "/" stays "/" because the loop stops at one
  // character.
  return std::string(dir);
}

// A designed chain from a recipe, with each lattice's spore naming its
// parent's hash; the recipe itself becomes the store's provenance.
train::GrownChain designedChain(const train::Recipe& recipe) {
  train::GrownChain chain;
  chain.lattices = train::BuildDesignedChain(recipe.design);
  std::string parent;
  // Spores are numbered from 1. The first names an empty parent, and each later one names the hash
  // of the spore before it.
  for (size_t i = 0; i < chain.lattices.size(); ++i) {
    spore::Spore sp = train::Describe(*chain.lattices[i], static_cast<int64_t>(i + 1));
    sp.ParentHash = parent;
    // ParentHash is set before Hash() is taken, so each hash covers the link to its parent and
    // through it the whole chain before. Swapping these two lines would break that chaining.
    parent = sp.Hash();
    chain.spores.push_back(std::move(sp));
  }
  return chain;
}

base::Result<void> commitChain(chainstore::PendingStore& store, const train::GrownChain& chain,
                               const std::string& provenance = "", const std::string& evidence = "") {
  // The corpus path calls this with the defaults, so its store gets empty provenance and evidence.
  // The recipe path passes both.
  return store.CommitChain(chain.lattices, chain.spores, provenance, evidence);
}

// `evidencePath`, when not empty, is an evidence model document stored with
// the chain in the same commit, so a store never has one without the other.
Output growFromRecipe(const std::string& dir, const std::string& recipePath, const std::string& evidencePath) {
  // The pending store is created before the recipe or evidence file is read, and the chain is only
  // written by the CommitChain below.
  auto store = chainstore::PendingStore::Create(dir);
  if (!store) return base::Fail(store.error());
  auto text = base::ReadAll(recipePath);
  if (!text) return base::Fail(text.error());
  auto recipe = train::ParseRecipe(*text);
  if (!recipe) return base::Fail(base::Errorf("%s: %w", recipePath, recipe.error()));
  std::string evidence;
  if (!evidencePath.empty()) {
    auto doc = base::ReadAll(evidencePath);
    if (!doc) return base::Fail(doc.error());
    // The evidence document is decoded only to check it. What is stored are the file's bytes as
    // read, not a re-encoding.
    if (auto m = evidence::DecodeModel(*doc); !m) return base::Fail(base::Errorf("%s: %w", evidencePath, m.error()));
    evidence = std::move(*doc);
  }
  // The provenance is the recipe as EncodeRecipe writes it back, not the text of the recipe file.
  if (auto w = commitChain(**store, designedChain(*recipe), train::EncodeRecipe(*recipe), evidence); !w) {
    return base::Fail(w.error());
  }
  const auto designed = static_cast<int64_t>(recipe->design.designed.size());
  // With 8 passes and 3 designed lattices this prints "8 generations ... (5 relay passes, then 3
  // designed)".
  return base::Format("chain: %d generations from recipe %s (%d relay passes, then %d designed)\n",
                      recipe->design.passes, recipePath, recipe->design.passes - designed, designed);
}

std::string report(const train::GrowReport& r, const train::GrowOptions& opt) {
  std::string out = base::Format(
      "texts: %d distinct, %d held out (%d%%), %d calibration texts of 50+ bytes, %d for growing\n", r.texts,
      r.heldOut, opt.holdOut, r.calibrationTexts, r.growthTexts);
  if (r.calibrated) {
    // The quantile is shown as a percentile, so 0.99 prints as "99th".
    out += base::Format("calibration: %.0fth percentile of human signed confidence, worst length band, below %.2f\n",
                        opt.quantile * 100, opt.threshold);
    out += "  sites    fill  spread  boost  grow-steps  percentile  published  keeps\n";
    // There is one row per calibration candidate tried, with its published share shown as a
    // percent.
    for (const auto& c : r.calibration.tried) {
      out += base::Format("  %-7d  %.2f  %.2f    %-5.1f  %-10d  %+.3f      %5.2f%%     %s\n", c.params.sites,
                          c.params.fill, c.params.spread, c.params.longBoost, c.params.growSteps, c.figure, c.published * 100, c.keepsGoal ? "yes" : "no");
    }
    // When no candidate keeps the goal, the warning is added but the grow still succeeds.
    if (!r.calibration.keepsGoal) out += "warning: no candidate keeps the goal; the most conservative was chosen\n";
  }
  out += base::Format(
      "chain: %d generations, %d sites each, fill %.2f, spread %.2f, long boost %.1f, grow steps %d, %d tokens "
      "threaded\n",
      r.chain.lattices.size(), r.params.sites, r.params.fill, r.params.spread, r.params.longBoost, r.params.growSteps,
                      r.chain.threadedTokens);
  return out;
}

}  // namespace

extern const char kGrowHelp[] =
    "Grows a lattice chain from a corpus and writes it as a new model store DIR\n"
    "(generation 1 the word mindsicle, 2 to N event mindsicles, each with its spore).\n"
    "\n"
    "Corpus: plain text files (one text per paragraph, blank-line separated) or\n"
    "fortune files (texts between lines holding \"%\"); \"-\" reads standard input.\n"
    "Exact repeats are dropped. A text's fingerprint decides its share: --hold-out\n"
    "percent is held out for evaluation (eval --held-out selects the same texts), a\n"
    "--calibration percent of the rest calibrates, the rest is grown from.\n"
    "\n"
    "Method. Generation 1 speaks token classes (w1-w5, space, punct): every tag gets\n"
    "sites in proportion to its count in the texts (long-word tags w4/w5 weighted by\n"
    "--long-boost), nucleated under the NaturalText\n"
    "neighbour rule from the seed (rings of same-tag sites, seeded bridges). The texts\n"
    "are then threaded through the lattice: each token is bonded to a vacant site of its\n"
    "tag as close as possible to the previous token's site, and the two are joined, so\n"
    "the lattice remembers which classes follow which. Generation p walks the same texts\n"
    "through the chain grown so far with the probe (random walks from the seed, depth\n"
    "--grow-steps), reclassifies the events into .hit/.miss tags and grows under\n"
    "BondEvent the same way. The same corpus, options and seed give the same bytes.\n"
    "\n"
    "Calibration. The scoring centres are fixed, so the chain's shape is what is\n"
    "chosen: sites per lattice (--size), how full they are (--fill) and the grow\n"
    "depth (--grow-steps) and how sites are shared among tags (--spread, --long-boost);\n"
    "any not given is searched on a grid. Every candidate is\n"
    "grown and judges the calibration texts; its figure is the highest, over length\n"
    "bands, of the human texts' --quantile of signed confidence (AI positive). The\n"
    "candidate with the highest figure still below --threshold is chosen: human text\n"
    "then reaches the publishing boundary at about that percentile, no lower.\n"
    "\n"
    "flags (before CORPUS):\n"
    "  --passes N        generations to grow, the service's -passes (8)\n"
    "  --size SITES      sites per lattice, at most 1000000 (0: calibrate)\n"
    "  --fill X          share of sites occupied, 0 to 1 (0: calibrate)\n"
    "  --spread X        sites per tag grow as count^X, 0 to 1 (0: calibrate)\n"
    "  --long-boost X    long-word tags (w4, w5) get X times their weight of sites (0: calibrate)\n"
    "  --grow-steps N    probe depth that later generations are grown with, 0 to 3 (-1: calibrate)\n"
    "  --seed HEX64      seed, 1 to 16 hex digits (0)\n"
    "  --hold-out PCT    percent of texts held out for evaluation (10)\n"
    "  --calibration PCT percent of the rest used to calibrate (15); when a parameter is\n"
    "                    calibrated, this share must hold texts of 50 bytes or more\n"
    "  --quantile Q      human quantile held below the threshold, between 0 and 1 (0.99)\n"
    "  --threshold X     publishing threshold, the service's -threshold (0.5)\n"
    "  --recipe FILE     build the designed chain a recipe describes (see `design`);\n"
    "                    no CORPUS is read and the recipe is kept as the store's provenance\n"
    "  --evidence FILE   with --recipe: store this evidence model document (evidence train\n"
    "                    --out) with the chain\n";

Output Grow(Args args) {
  // DIR must come before any flag. A first argument starting with "-" is taken as a missing DIR
  // rather than parsed as a flag.
  if (args.empty() || args[0].starts_with("-")) return base::Fail(base::Error::New("missing model store DIR"));
  const std::string dir = storePath(args[0]);
  train::GrowOptions opt;
  SeedFlag seed;
  double fill = 0, spread = 0, longBoost = 0;
  // Zero for size, fill, spread and long-boost, and -1 for grow-steps, ask for that parameter to
  // be calibrated. The hold-out and calibration shares start from GrowOptions' own defaults.
  int64_t holdOut = opt.holdOut, calibration = opt.calibration, size = 0, growSteps = -1;
  base::FlagSet flags("quorvel-model grow DIR");
  flags.Int("passes", &opt.passes, "generations to grow (the service's -passes)");
  flags.Int("size", &size, "sites per lattice (0: calibrate)");
  flags.Real("fill", &fill, "share of sites occupied, 0 to 1 (0: calibrate)");
  flags.Real("spread", &spread, "sites per tag grow as count^spread, 0 to 1 (0: calibrate)");
  flags.Real("long-boost", &longBoost, "weight of long-word tags' sites, 1 or more (0: calibrate)");
  flags.Int("grow-steps", &growSteps, "probe depth used to grow later generations (-1: calibrate)");
  DefineShareFlags(flags, seed, &holdOut, "percent of texts held out for evaluation", &calibration,
                   "percent of the remaining texts used to calibrate");
  flags.Real("quantile", &opt.quantile, "human quantile that calibration holds below the threshold");
  flags.Real("threshold", &opt.threshold, "publishing threshold (the service's -threshold)");
  std::string recipePath;
  flags.String("recipe", &recipePath, "build the designed chain of this recipe (no corpus)");
  std::string evidencePath;
  flags.String("evidence", &evidencePath, "with --recipe: store this evidence model with the chain");
  // Flags are parsed from the arguments after DIR, and whatever is left over is the list of corpus
  // files.
  auto parsed = flags.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.outcome == base::FlagSet::Outcome::Help) return std::string(kGrowHelp);
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  // The recipe path needs no corpus, so the seed, share and calibration flags are parsed but not
  // used on it.
  if (!recipePath.empty()) {
    if (!parsed.rest.empty()) return base::Fail(base::Error::New("--recipe takes no CORPUS"));
    // Refusing an existing DIR keeps grow from writing over or into a store that is already there.
    if (std::filesystem::exists(dir)) return base::Fail(base::Errorf("%s exists: grow writes a new store", dir));
    return growFromRecipe(dir, recipePath, evidencePath);
  }
  if (!evidencePath.empty()) return base::Fail(base::Error::New("--evidence needs --recipe"));
  if (parsed.rest.empty()) return base::Fail(base::Error::New("no CORPUS given"));
  // The seed is only checked on the corpus path, after the recipe branch has returned.
  auto seedValue = seed.Value();
  if (!seedValue) return base::Fail(seedValue.error());
  opt.seed = *seedValue;
  opt.sites = size;
  opt.fill = fill;
  opt.growSteps = growSteps;
  opt.spread = spread;
  opt.longBoost = longBoost;
  opt.holdOut = holdOut;
  opt.calibration = calibration;
  // Option ranges are checked before the existence test and before any store is created, so bad
  // flags are reported first and leave nothing on disk.
  if (auto ok = train::CheckOptions(opt); !ok) return base::Fail(ok.error());
  if (std::filesystem::exists(dir)) return base::Fail(base::Errorf("%s exists: grow writes a new store", dir));

  // The store is created before the corpus is read, so the existence check above and this creation
  // happen before the potentially long grow.
  auto store = chainstore::PendingStore::Create(dir);
  if (!store) return base::Fail(store.error());
  auto texts = train::ReadCorpus(parsed.rest);
  if (!texts) return base::Fail(texts.error());
  // A corpus whose files hold no texts at all is refused before growing.
  if (texts->empty()) return base::Fail(base::Error::New("the corpus holds no texts"));
  // Growth progress is written to standard error, leaving standard output for the report returned
  // below.
  auto r = train::GrowFromCorpus(std::move(*texts), opt, STDERR_FILENO);
  if (!r) return base::Fail(r.error());
  // The corpus path commits the chain alone, with no provenance or evidence document.
  if (auto w = commitChain(**store, r->chain); !w) return base::Fail(w.error());
  return report(*r, opt);
}

}  // namespace quorvel::tools
