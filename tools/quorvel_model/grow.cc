// quorvel-model grow: a whole chain from a corpus, written as a new model
// store. The method (sites, threading, later generations, calibration) is
// described in the help text below and in src/train/.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/format.h"
#include "mindsicle/mindsicle.h"
#include "quorvel_model/commands.h"
#include "service/flags.h"
#include "train/corpus.h"
#include "train/grower.h"
#include "train/picks.h"

namespace quorvel::tools {
namespace {

// Every document of a grown store carries this time, so that growing twice
// gives the same bytes.
mindsicle::Time fixedFrozenAt() {
  mindsicle::Time t;
  t.Year = 2000;
  return t;
}

// Writes the chain into a fresh store beside `dir` and renames it into place,
// so an interrupted run never leaves a partial store that looks complete.
base::Result<void> writeStore(const std::string& dir, const train::GrownChain& chain) {
  namespace fs = std::filesystem;
  const std::string tmp = dir + ".growing";
  std::error_code ec;
  fs::remove_all(tmp, ec);
  auto db = memory::DB::Open(tmp);
  if (!db) return base::Fail(base::Errorf("open memory: %w", db.error()));
  for (size_t i = 0; i < chain.lattices.size(); ++i) {
    mindsicle::Mindsicle m = mindsicle::Freeze(*chain.lattices[i], chain.spores[i], fixedFrozenAt());
    std::string doc;
    if (auto r = m.AppendJson(doc, false); !r) return base::Fail(base::Errorf("encode gen %d: %w", i + 1, r.error()));
    if (auto r = db->StoreMindsicle(static_cast<uint32_t>(i + 1), doc); !r) {
      return base::Fail(base::Errorf("store mindsicle gen %d: %w", i + 1, r.error()));
    }
  }
  if (auto r = db->Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  fs::rename(tmp, dir, ec);
  if (ec) return base::Fail(base::Errorf("rename %s to %s: %s", tmp, dir, ec.message()));
  return base::Ok();
}

std::string report(const train::GrowReport& r, const train::GrowOptions& opt) {
  std::string out = base::Format(
      "texts: %d distinct, %d held out (%d%%), %d calibration texts of 50+ bytes, %d for growing\n", r.texts,
      r.heldOut, opt.holdOut, r.calibrationTexts, r.growthTexts);
  if (r.calibrated) {
    out += base::Format("calibration: %.0fth percentile of human signed confidence, worst length band, below %.2f\n",
                        opt.quantile * 100, opt.threshold);
    out += "  sites    fill  spread  boost  grow-steps  percentile  published  keeps\n";
    for (const auto& c : r.calibration.tried) {
      out += base::Format("  %-7d  %.2f  %.2f    %-5.1f  %-10d  %+.3f      %5.2f%%     %s\n", c.params.sites,
                          c.params.fill, c.params.spread, c.params.longBoost, c.params.growSteps, c.figure, c.published * 100, c.keepsGoal ? "yes" : "no");
    }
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
    "  --size SITES      sites per lattice (0: calibrate)\n"
    "  --fill X          share of sites occupied, 0 to 1 (0: calibrate)\n"
    "  --spread X        sites per tag grow as count^X, 0 to 1 (0: calibrate)\n"
    "  --long-boost X    long-word tags (w4, w5) get X times their weight of sites (0: calibrate)\n"
    "  --grow-steps N    probe depth that later generations are grown with, 0 to 3 (-1: calibrate)\n"
    "  --seed HEX64      seed, 1 to 16 hex digits (0)\n"
    "  --hold-out PCT    percent of texts held out for evaluation (10)\n"
    "  --calibration PCT percent of the rest used to calibrate (15)\n"
    "  --quantile Q      human quantile held below the threshold (0.99)\n"
    "  --threshold X     publishing threshold, the service's -threshold (0.5)\n";

Output Grow(Args args) {
  if (args.empty() || args[0].starts_with("-")) return base::Fail(base::Error::New("missing model store DIR"));
  const std::string dir(args[0]);
  train::GrowOptions opt;
  std::string seedText = "0";
  double fill = 0, spread = 0, longBoost = 0;
  int64_t holdOut = opt.holdOut, calibration = opt.calibration, size = 0, growSteps = -1;
  service::FlagSet flags("quorvel-model grow DIR");
  flags.Int("passes", &opt.passes, "generations to grow (the service's -passes)");
  flags.Int("size", &size, "sites per lattice (0: calibrate)");
  flags.Real("fill", &fill, "share of sites occupied, 0 to 1 (0: calibrate)");
  flags.Real("spread", &spread, "sites per tag grow as count^spread, 0 to 1 (0: calibrate)");
  flags.Real("long-boost", &longBoost, "weight of long-word tags' sites, 1 or more (0: calibrate)");
  flags.Int("grow-steps", &growSteps, "probe depth used to grow later generations (-1: calibrate)");
  flags.String("seed", &seedText, "seed, 1 to 16 hex digits");
  flags.Int("hold-out", &holdOut, "percent of texts held out for evaluation");
  flags.Int("calibration", &calibration, "percent of the remaining texts used to calibrate");
  flags.Real("quantile", &opt.quantile, "human quantile that calibration holds below the threshold");
  flags.Real("threshold", &opt.threshold, "publishing threshold (the service's -threshold)");
  auto parsed = flags.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
  if (parsed.outcome == service::FlagSet::Outcome::Help) return std::string(kGrowHelp);
  if (parsed.outcome == service::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  if (parsed.rest.empty()) return base::Fail(base::Error::New("no CORPUS given"));
  if (opt.passes < 1 || opt.passes > 64) return base::Fail(base::Errorf("invalid pass count %d", opt.passes));
  const bool badShape = size < 0 || fill < 0 || fill > 1 || spread < 0 || spread > 1 ||
                        (longBoost != 0 && longBoost < 1) || longBoost > 100 || growSteps < -1 || growSteps > 3;
  if (badShape || holdOut < 0 || holdOut > 100 || calibration < 0 || calibration > 100) {
    return base::Fail(base::Error::New("--size, --fill, --spread, --grow-steps, --hold-out or --calibration out of range"));
  }
  auto seed = train::ParseSeed(seedText);
  if (!seed) return base::Fail(base::Errorf("invalid seed %q: want 1 to 16 hex digits", seedText));
  opt.seed = *seed;
  opt.sites = size;
  opt.fill = fill;
  opt.growSteps = growSteps;
  opt.spread = spread;
  opt.longBoost = longBoost;
  opt.holdOut = holdOut;
  opt.calibration = calibration;
  if (std::filesystem::exists(dir)) return base::Fail(base::Errorf("%s exists: grow writes a new store", dir));

  auto texts = train::ReadCorpus(parsed.rest);
  if (!texts) return base::Fail(texts.error());
  if (texts->empty()) return base::Fail(base::Error::New("the corpus holds no texts"));
  train::GrowReport r = train::GrowFromCorpus(std::move(*texts), opt, STDERR_FILENO);
  if (auto w = writeStore(dir, r.chain); !w) return base::Fail(w.error());
  return report(r, opt);
}

}  // namespace quorvel::tools
