/*
 * Parses and checks the options shared by the evidence train and transfer commands, and builds the
 * text that records them. ParseEvidenceArgs splits off the --human and --machine lists and binds
 * the other flags into EvidenceArgs and its EvidenceOptions. It then checks their ranges and turns
 * the seed and feature texts into values. CheckHeldGroups then confirms that each held-out name
 * matches a machine file of the corpus. EvidenceProvenanceHead writes the command line and corpus
 * digests that head the printed provenance.
 */
#include "quorvel_model/evidence_args.h"

#include "base/flags.h"
#include "base/format.h"
#include "detect/defaults.h"
#include "train/picks.h"
#include "train/registers.h"

namespace quorvel::tools {

extern const char kEvidenceHelp[] =
    "usage: quorvel-model evidence train DIR --human PATH... --machine PATH... [flags]\n"
    "       quorvel-model evidence train --out FILE --human PATH... --machine PATH... [flags]\n"
    "       quorvel-model evidence import DIR FILE\n"
    "       quorvel-model evidence transfer --human PATH... --machine PATH... [--registers SPEC] [flags]\n"
    "\n"
    "train fits an evidence model: a logistic regression over the hashed features of each\n"
    "text's first --window tokens (token-class 1-4-grams, lowercase word unigrams and\n"
    "bigrams, surface habits), every human collection and machine style group weighed\n"
    "alike, calibrated on a share the fit never read, with a naive Bayes over the same\n"
    "features beside it as a yardstick. It stores the model in the chain's store DIR (or\n"
    "writes the document to --out FILE) and prints its provenance: the inputs, options,\n"
    "seed and both learners' AUROC on the held-out texts (the --hold-out share of every\n"
    "file, and every text of the --hold-out-groups). The same files, options and seed\n"
    "give the same bytes on any number of threads. `quorvel -scoring evidence`, `judge\n"
    "--scoring evidence` and `eval --scoring evidence` judge with it.\n"
    "\n"
    "import stores a model document written by train --out into DIR.\n"
    "\n"
    "transfer trains once per register with that register's collections left out\n"
    "whole, and prints the AUROC on them against the held-out machine texts: how far\n"
    "the model carries to text unlike what it read. --registers is NAME=PREFIX,PREFIX\n"
    "per register, separated by \";\"; a collection belongs to the first register one\n"
    "of whose prefixes starts its name.\n"
    "\n"
    "flags:\n"
    "  --hold-out PCT         percent of every file's texts never read by the fit (10)\n"
    "  --hold-out-groups G,G  machine style groups never read by the fit\n"
    "  --seed HEX64           seed of the fit's shuffle, 1 to 16 hex digits (0)\n"
    "  --features LIST        feature groups of class,word1,word2,surface (class,word1,surface)\n"
    "  --bits N               the feature table holds 2^N weights, 10 to 22 (20)\n"
    "  --epochs N             passes of the fit over its texts (6)\n"
    "  --l2 X                 L2 regularisation (1e-6)\n"
    "  --rate X               AdaGrad learning rate (0.2)\n"
    "  --prior X              share of machine text the log-odds assume among notes, in (0, 1) (0.003)\n"
    "  --max-per-group N      texts per file the fit reads at most, spread evenly (6000)\n"
    "  --calibration PCT      percent of the fit's texts kept for calibration (15)\n"
    "  --min-content N        shortest text read, in bytes (50, the service's -min-content)\n"
    "  --window N             tokens per text (500, the service's -window)\n"
    "  --threads N            threads for feature extraction (0: all cores)\n";

namespace {

// Builds a bit mask by OR-ing the bit of every named group, so repeating a name has no further
// effect. For example, "class,surface" sets kClassGrams | kSurface. Any unknown name fails, and so
// does a list that names nothing.
base::Result<uint32_t> parseFeatures(const std::string& text) {
  uint32_t mask = 0;
  for (const std::string& name : train::ParseNameList(text)) {
    bool known = false;
    for (evidence::FeatureGroup g : {evidence::kClassGrams, evidence::kWordUnigrams, evidence::kWordBigrams,
                                     evidence::kSurface}) {
      // The comma operator sets the bit and marks the name as known in one statement.
      if (name == evidence::GroupName(g)) mask |= g, known = true;
    }
    if (!known) return base::Fail(base::Errorf("unknown feature group %q (class, word1, word2, surface)", name));
  }
  if (mask == 0) return base::Fail(base::Error::New("--features names no group"));
  return mask;
}

}  // namespace

// wantStore is true for train. It enables --out and takes the store DIR from the positional
// arguments. When false, for transfer, it enables --registers instead.
base::Result<EvidenceArgs> ParseEvidenceArgs(Args args, bool wantStore) {
  EvidenceArgs a;
  a.minContent = detect::kDefaultMinContent;
  auto [lists, flagArgs] = SplitLists(args, {"human", "machine"});
  a.human = std::move(lists[0]);
  a.machine = std::move(lists[1]);
  train::EvidenceOptions& o = a.options;
  // bits and threads are read as 64-bit integers for the flag set. They are narrowed into the
  // options only after their range checks.
  int64_t bits = o.tableBits, threads = 0;
  base::FlagSet flags("quorvel-model evidence");
  flags.Int("hold-out", &a.holdOut, "percent of every file held out");
  flags.String("hold-out-groups", &a.heldGroupsText, "machine style groups held out, comma separated");
  flags.String("seed", &a.seedText, "seed, 1 to 16 hex digits");
  flags.String("features", &a.featuresText, "feature groups");
  flags.Int("bits", &bits, "table bits");
  flags.Int("epochs", &o.epochs, "passes of the fit");
  flags.Real("l2", &o.l2, "L2 regularisation");
  flags.Real("rate", &o.learningRate, "learning rate");
  flags.Real("prior", &o.priorShare, "share of machine text assumed");
  flags.Int("max-per-group", &o.maxPerGroup, "texts per file read at most");
  flags.Int("calibration", &o.calibrationPct, "percent kept for calibration");
  flags.Int("min-content", &a.minContent, "shortest text read, in bytes");
  flags.Int("window", &o.window, "tokens per text");
  flags.Int("threads", &threads, "threads for feature extraction");
  if (wantStore) {
    flags.String("out", &a.out, "write the document to this file");
  } else {
    flags.String("registers", &a.registers, "registers held out in turn");
  }
  auto parsed = flags.Parse(flagArgs);
  if (parsed.outcome == base::FlagSet::Outcome::Help) {
    a.help = true;
    return a;
  }
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  // Without --out, train takes its first positional argument as the store DIR and counts it as
  // consumed. For example, `train DIR x` stores into DIR and rejects x. With --out, or for
  // transfer, any positional argument is unexpected.
  size_t rest = 0;
  if (wantStore && a.out.empty()) {
    if (parsed.rest.empty()) return base::Fail(base::Error::New("missing model store DIR (or --out FILE)"));
    a.store = parsed.rest[0];
    rest = 1;
  }
  if (parsed.rest.size() > rest) return base::Fail(base::Errorf("unexpected argument %q", parsed.rest[rest]));
  if (a.human.empty() || a.machine.empty()) return base::Fail(base::Error::New("--human and --machine need files"));
  if (a.holdOut < 0 || a.holdOut > 99) return base::Fail(base::Error::New("--hold-out must be 0 to 99"));
  if (bits < evidence::kMinTableBits || bits > evidence::kMaxTableBits) {
    return base::Fail(base::Errorf("--bits must be %d to %d", evidence::kMinTableBits, evidence::kMaxTableBits));
  }
  if (o.epochs < 1 || o.epochs > 100) return base::Fail(base::Error::New("--epochs must be 1 to 100"));
  // The negated forms also reject NaN values.
  if (!(o.l2 >= 0 && o.l2 < 1) || !(o.learningRate > 0 && o.learningRate <= 10)) {
    return base::Fail(base::Error::New("--l2 must be in [0, 1) and --rate in (0, 10]"));
  }
  if (!(o.priorShare > 0 && o.priorShare < 1)) return base::Fail(base::Error::New("--prior must be in (0, 1)"));
  if (o.calibrationPct < 1 || o.calibrationPct > 50) return base::Fail(base::Error::New("--calibration must be 1 to 50"));
  if (threads < 0 || threads > 256) return base::Fail(base::Error::New("--threads must be 0 to 256"));
  // The seed and feature texts are parsed only after every range check, and the seed error quotes
  // the text as given.
  auto seed = train::ParseSeed(a.seedText);
  if (!seed) return base::Fail(base::Errorf("invalid seed %q: want 1 to 16 hex digits", a.seedText));
  auto mask = parseFeatures(a.featuresText);
  if (!mask) return base::Fail(mask.error());
  o.seed = *seed;
  o.groups = *mask;
  o.tableBits = static_cast<uint32_t>(bits);
  o.threads = static_cast<int>(threads);
  o.progress = true;
  // Held-out names go into a set, so repeated names collapse into one.
  for (const std::string& g : train::ParseNameList(a.heldGroupsText)) a.heldGroups.insert(g);
  return a;
}

// Only machine groups can match. A human collection with the same name does not satisfy a held-out
// name. An empty set always succeeds.
base::Result<void> CheckHeldGroups(const EvidenceCorpus& c, const std::set<std::string>& held) {
  for (const std::string& g : held) {
    bool found = false;
    for (const train::LabelledGroup& lg : c.groups) found = found || (lg.machine && lg.name == g);
    if (!found) return base::Fail(base::Errorf("held-out group %q is not among the --machine files", g));
  }
  return base::Ok();
}

// Echoes the raw texts of the seed, features and held-out groups, so the line can be run again as
// given. The digests are split by class using the group's machine flag at the same index, which
// requires c.digests to be in step with c.groups. The order within each class is kept.
std::string EvidenceProvenanceHead(std::string_view command, const EvidenceArgs& a, const EvidenceCorpus& c) {
  const train::EvidenceOptions& o = a.options;
  std::string p = base::Format(
      "evidence model: quorvel-model evidence %s --hold-out %d --hold-out-groups %s --seed %s --features %s "
      "--bits %d --epochs %d --l2 %g --rate %g --prior %g --max-per-group %d --calibration %d --min-content %d "
      "--window %d\n",
      command, a.holdOut, a.heldGroupsText, a.seedText, a.featuresText, o.tableBits, o.epochs, o.l2, o.learningRate,
      o.priorShare, o.maxPerGroup, o.calibrationPct, a.minContent, o.window);
  std::vector<std::string> human, machine;
  for (size_t i = 0; i < c.groups.size(); ++i) (c.groups[i].machine ? machine : human).push_back(c.digests[i]);
  p += "human corpus: " + CorpusSummary(human) + "\n";
  p += "machine corpus: " + CorpusSummary(machine) + "\n";
  return p;
}

}  // namespace quorvel::tools
