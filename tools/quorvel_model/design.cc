// quorvel-model design: searches the structure of a designed chain on
// labelled corpora and prints it as a recipe (train/design_search.h).
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/read_file.h"
#include "quorvel_model/commands.h"
#include "train/corpus.h"
#include "train/design_model.h"
#include "train/design_search.h"
#include "train/picks.h"
#include "train/progress.h"
#include "train/recipe.h"
#include "train/registers.h"

namespace quorvel::tools {
namespace {

// Holds the two classes the search reads. Each input file becomes one group: a collection for
// human texts, a style group for machine texts.
struct Corpora {
  train::LabelledTexts human, machine;
  std::vector<std::string> humanDigests, machineDigests;  // "name sha256" per file, in argument order
};

// Reads each file as one collection; `keep` decides which texts are kept.
template <class Keep>
base::Result<void> readGroups(const std::vector<std::string>& paths, train::LabelledTexts& out,
                              std::vector<std::string>& digests, Keep keep) {
  // The seen set lives for one call only, so repeats are dropped across all files of one class but
  // not between classes. The text is inserted before `keep` is asked. A text rejected in an
  // earlier file therefore still causes its copies in later files to be dropped.
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    auto content = base::ReadAll(path);
    if (!content) return base::Fail(content.error());
    // The digest covers the whole file, read before any splitting or filtering. A file whose texts
    // are all rejected is still recorded in the provenance.
    const std::string name = GroupName(path);
    digests.push_back(name + " " + base::Sha256Hex(*content));
    // The group index is the position of the name in groupNames. The name is appended even when no
    // text of the file survives, so groupNames keeps one entry per path, in argument order.
    const int g = static_cast<int>(out.groupNames.size());
    out.groupNames.push_back(name);
    for (std::string& t : train::SplitTexts(*content)) {
      if (!seen.insert(t).second || !keep(name, t)) continue;
      out.texts.push_back(std::move(t));
      out.group.push_back(g);
    }
  }
  return base::Ok();
}

}  // namespace

extern const char kDesignHelp[] =
    "Searches the structure of a designed chain (relay passes, then --designed passes,\n"
    "each a lattice with at most one site per tag: which tags have a site, and per pair\n"
    "of tags an edge, a path through a vacant site, or nothing) and prints the best one\n"
    "as a recipe for `grow --recipe`.\n"
    "\n"
    "First it searches for ranking (the mean AUROC of the combined vote against the\n"
    "conversational and the reference collections, plus the share of machine texts\n"
    "above the lowest vote the limits allow), then from there for the objective: the\n"
    "share of machine texts (50+ bytes, Latin script) published as AI at --threshold,\n"
    "subject to the upper 95% Wilson bound of human texts published staying within\n"
    "its register's limit (conversational 0.5%, 1% at 50-99 bytes; reference 2%), for\n"
    "each register's collections pooled and for every collection large enough that\n"
    "publishing none of its texts would keep the limit. Reference collections are\n"
    "those named by --reference (default: austen, brown-fiction, brown-news,\n"
    "brown-prose, crawl, devil, foldoc, gcide, jargon, kjv, manpages, wordnet).\n"
    "\n"
    "Shares. Each --human file is one collection: its --hold-out percent (by text\n"
    "fingerprint, as grow and eval --held-out choose them) is never read, and the\n"
    "search is constrained on the calibration share (--calibration percent of the\n"
    "rest). Each --machine file is one style group; the groups named by\n"
    "--hold-out-groups are never read. The same files, options and seed give the same\n"
    "recipe.\n"
    "\n"
    "flags (before --human/--machine):\n"
    "  --passes N            chain length, the service's -passes (8)\n"
    "  --designed N          designed passes at the end of the chain, 1 to 4 (2)\n"
    "  --reference N,N       reference collections (file names without extension)\n"
    "  --seed HEX64          seed, 1 to 16 hex digits (0)\n"
    "  --restarts N          random starts beside the plain one (3)\n"
    "  --sweeps N            most sweeps over the settings per start (8)\n"
    "  --hold-out PCT        percent of human texts held out (10)\n"
    "  --calibration PCT     percent of the rest that constrains the search (15)\n"
    "  --hold-out-groups G,G machine style groups held out (file names without extension)\n"
    "  --threshold X         publishing threshold (0.5)\n";

// Runs the design command. It splits and checks the arguments, reads both corpora through their
// filters and searches with progress on stderr. It then re-judges the best design with the real
// walk and returns the encoded recipe with its provenance lines.
Output Design(Args args) {
  train::SearchOptions opt;
  SeedFlag seed;
  std::string heldGroups;
  // The flag set binds 64-bit integers, so the option defaults are copied into locals. They are
  // written back into `opt` only after every range check has passed.
  int64_t holdOut = 10, calibration = 15, restarts = opt.restarts, passes = opt.passes, sweeps = opt.maxSweeps,
          designed = opt.designed;
  std::string reference;
  base::FlagSet flags("quorvel-model design");
  flags.Int("passes", &passes, "chain length (the service's -passes)");
  flags.Int("designed", &designed, "designed passes at the end of the chain");
  flags.String("reference", &reference, "reference collections, comma separated");
  DefineShareFlags(flags, seed, &holdOut, "percent of human texts held out", &calibration,
                   "percent of the rest that constrains the search");
  flags.Int("restarts", &restarts, "random starts beside the plain one");
  flags.Int("sweeps", &sweeps, "most sweeps over the settings per start");
  flags.String("hold-out-groups", &heldGroups, "machine style groups held out, comma separated");
  flags.Real("threshold", &opt.threshold, "publishing threshold");
  // The lists come back in the order the names are given: lists[0] holds the --human files and
  // lists[1] the --machine files.
  auto [lists, flagArgs] = SplitLists(args, {"human", "machine"});
  const std::vector<std::string>& human = lists[0];
  const std::vector<std::string>& machine = lists[1];
  auto parsed = flags.Parse(flagArgs);
  if (parsed.outcome == base::FlagSet::Outcome::Help) return std::string(kDesignHelp);
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  if (!parsed.rest.empty()) return base::Fail(base::Errorf("unexpected argument %q", parsed.rest.front()));
  if (human.empty() || machine.empty()) return base::Fail(base::Error::New("--human and --machine need files"));
  if (passes < 1 || passes > 64) return base::Fail(base::Errorf("invalid pass count %d", passes));
  // The designed passes sit at the end of the chain, so there can be no more of them than there
  // are passes.
  if (designed < 1 || designed > train::kMaxDesignedPasses || designed > passes) {
    return base::Fail(base::Errorf("invalid designed pass count %d", designed));
  }
  if (holdOut < 0 || holdOut > 99 || calibration < 1 || calibration > 100 || restarts < 0 || restarts > 100 ||
      sweeps < 1 || sweeps > 100) {
    return base::Fail(base::Error::New("--hold-out, --calibration, --restarts or --sweeps out of range"));
  }
  // The negated comparison also rejects NaN, for which both comparisons are false.
  if (!(opt.threshold > 0 && opt.threshold <= 1)) return base::Fail(base::Error::New("--threshold must be in (0, 1]"));
  auto seedValue = seed.Value();
  if (!seedValue) return base::Fail(seedValue.error());
  opt.seed = *seedValue;
  opt.passes = passes;
  opt.designed = static_cast<int>(designed);
  opt.restarts = static_cast<int>(restarts);
  opt.maxSweeps = static_cast<int>(sweeps);
  std::set<std::string> held;
  // Splits the comma list and skips empty names. For example, "a,,b" yields {a, b}. An empty
  // string runs once with j = 0, inserts nothing and stops at i = 1. A trailing comma in "a," ends
  // with j = size and inserts nothing more.
  for (size_t i = 0; i <= heldGroups.size();) {
    size_t j = heldGroups.find(',', i);
    if (j == std::string::npos) j = heldGroups.size();
    if (j > i) held.insert(heldGroups.substr(i, j - i));
    i = j + 1;
  }

  Corpora c;
  // Human texts are kept only if they are outside the hold-out share, inside the calibration share
  // of the rest, and not too short. Their script is not filtered here, unlike that of the machine
  // texts.
  auto h = readGroups(human, c.human, c.humanDigests, [&](const std::string&, const std::string& t) {
    return !train::HeldOut(t, holdOut) && train::InShare(t, "calibration", calibration) &&
           train::BandOf(t.size()) != train::LengthBand::TooShort;
  });
  if (!h) return base::Fail(h.error());
  // A held-out group's file is still read and digested, but every one of its texts is rejected
  // here.
  auto m = readGroups(machine, c.machine, c.machineDigests, [&](const std::string& group, const std::string& t) {
    return !held.contains(group) && train::ScriptOf(t) == train::Script::Latin &&
           train::BandOf(t.size()) != train::LengthBand::TooShort;
  });
  if (!m) return base::Fail(m.error());
  // Held-out names are checked only after reading, against the machine group names, so a misspelt
  // group fails instead of silently holding nothing out.
  for (const std::string& g : held) {
    bool found = false;
    for (const std::string& n : c.machine.groupNames) found = found || n == g;
    if (!found) return base::Fail(base::Errorf("held-out group %q is not among the --machine files", g));
  }
  if (c.human.texts.empty()) return base::Fail(base::Error::New("no human calibration texts of 50 bytes or more"));
  if (c.machine.texts.empty()) return base::Fail(base::Error::New("no machine training texts of 50 bytes or more"));

  const std::vector<std::string> referenceNames =
      reference.empty() ? train::DefaultReferenceCollections() : train::ParseNameList(reference);
  // groupReference is filled in the same order as groupNames, so index g gives the register of
  // group g. It is complete before Prepare is called on the human texts.
  for (const std::string& name : c.human.groupNames) {
    c.human.groupReference.push_back(train::IsReferenceCollection(name, referenceNames));
  }
  c.human.Prepare();
  c.machine.Prepare();
  // This is the number of texts judged by one evaluation. It scales the progress bar's work total
  // below.
  const int64_t perEval = static_cast<int64_t>(c.human.texts.size() + c.machine.texts.size());
  // At most: every start's sweeps, then the threshold stage's; a search
  // that settles early ends before the bar is full.
  const int64_t perSweep = [&] {
    // The per-sweep count is the sum, over the plain design's coordinates, of the choices other
    // than the current one. For example, coordinates with 2, 3 and 4 choices give 1 + 2 + 3 = 6
    // evaluations per sweep.
    const train::Design plain = train::Design::Plain(opt.passes, opt.designed);
    int64_t n = 0;
    for (size_t i = 0; i < plain.CoordinateCount(); ++i) n += plain.Choices(i).size() - 1;
    return n;
  }();
  // The plain start plus the restarts make restarts + 1 starts, and the threshold stage adds one
  // more, hence restarts + 2. Each stage costs one evaluation for its start plus maxSweeps sweeps.
  // With 3 restarts, 8 sweeps and 6 per sweep this gives 5 × (1 + 48) = 245.
  const int64_t evals = (opt.restarts + 2) * (1 + opt.maxSweeps * perSweep);
  train::Progress progress(STDERR_FILENO, "design", evals, evals * perEval);
  train::SearchResult r = train::SearchDesign(c.machine, c.human, opt, &progress);
  progress.Finish();

  // The design kept is measured with the real walk: its limits and figures
  // are the walk's, not the model's.
  const std::vector<double> hv = train::JudgeDesign(r.best, c.human, opt.threads);
  const std::vector<double> mv = train::JudgeDesign(r.best, c.machine, opt.threads);
  const train::DesignScore exact = train::ScoreDesign(c.machine, mv, c.human, hv, opt.threshold);
  // The design is accepted only if both the search's own score and the real walk's score are
  // feasible.
  if (!r.score.feasible || !exact.feasible) {
    return base::Fail(base::Errorf("no design of %d tried keeps the false-accusation limits at threshold %g",
                                   r.evaluations, opt.threshold));
  }
  train::Recipe recipe;
  recipe.design = r.best;
  auto& p = recipe.provenance;
  // The search line repeats the flags as given, with the seed in its original text, so the command
  // can be run again to rebuild the same recipe. --reference is appended only when it was set.
  p.emplace_back("search", base::Format("quorvel-model design --passes %d --designed %d --seed %s --restarts %d "
                                        "--sweeps %d --hold-out %d --calibration %d --hold-out-groups %s "
                                        "--threshold %g%s",
                                        passes, designed, seed.text, restarts, sweeps, holdOut, calibration,
                                        heldGroups, opt.threshold,
                                        reference.empty() ? std::string() : " --reference " + reference));
  p.emplace_back("human corpus", CorpusSummary(c.humanDigests));
  // Each machine file gets its own provenance line, while the human files are summarised on a
  // single line.
  for (const std::string& d : c.machineDigests) p.emplace_back("machine corpus", d);
  p.emplace_back("training", base::Format("%d machine texts (Latin, 50+ bytes, groups not held out), %d human "
                                          "calibration texts",
                                          c.machine.texts.size(), c.human.texts.size()));
  p.emplace_back("held-out groups", heldGroups.empty() ? "none" : heldGroups);
  p.emplace_back("ranking stage", base::Format("machine published %.2f%% at the lowest vote the limits allow "
                                               "(%.3f), mean AUROC over the registers %.3f",
                                               r.ranking.freeTpr * 100,
                                               r.ranking.freeThreshold, r.ranking.auroc));
  // The calibration table: what each threshold would publish of the texts
  // the search read (the held-out figures come from eval).
  {
    // How often the search's model of the walk gave the real walk's vote.
    std::vector<double> hm = train::ModelVotes(r.best, c.human, opt.threads);
    std::vector<double> mm = train::ModelVotes(r.best, c.machine, opt.threads);
    int64_t same = 0;
    // Votes are compared for exact equality, so a model vote counts as agreeing only when it
    // equals the walk's vote bit for bit.
    for (size_t i = 0; i < hv.size(); ++i) same += hv[i] == hm[i];
    for (size_t i = 0; i < mv.size(); ++i) same += mv[i] == mm[i];
    p.emplace_back("model", base::Format("the search's model of the walk gives the walk's own vote for %d of %d texts",
                                         same, hv.size() + mv.size()));
    for (double t : {0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9}) {
      int64_t hp = 0, mp = 0;
      // Votes are compared against t / 3. For example, threshold 0.6 publishes a text whose vote
      // is at least 0.2.
      for (double v : hv) hp += v >= t / 3;
      for (double v : mv) mp += v >= t / 3;
      // Only the human share gets a Wilson interval. The machine share is a plain percentage, and
      // it falls back to 0 when there are no machine texts.
      train::Share hs = train::WilsonShare(hp, static_cast<int64_t>(hv.size()));
      p.emplace_back("calibration",
                     base::Format("threshold %.1f: human published %.2f%% (95%% upper %.2f%%), machine published %.2f%%",
                                  t, hs.rate() * 100, hs.high * 100,
                                  mv.empty() ? 0.0 : 100.0 * static_cast<double>(mp) / static_cast<double>(mv.size())));
    }
  }
  p.emplace_back("objective",
                 base::Format("%s, machine published %.2f%%, AUROC %.3f, %d designs tried",
                              exact.feasible ? "within the limits" : "LIMITS NOT MET", exact.tpr * 100,
                              exact.auroc, r.evaluations));
  // The encoded recipe is the command's output, to be used with `grow --recipe`.
  return train::EncodeRecipe(recipe);
}

}  // namespace quorvel::tools
