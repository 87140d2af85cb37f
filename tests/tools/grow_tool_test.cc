// End-to-end checks of quorvel-model grow, eval and markov on a tiny corpus,
// and of the per-command help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "detect/load.h"
#include "memory/memory.h"
#include "test_paths.h"
#include "tools/tool_run.h"

namespace quorvel::train {
namespace {

namespace fs = std::filesystem;

using quorvel::testing::ToolRun;

// A small fortune file: texts of every length band, two scripts.
std::string tinyCorpus() {
  // Five sentences, the fourth in another script, combined below into texts of varying length.
  const char* sentences[] = {
      "The cat sat on the mat, and the dog sat on the log.",
      "A small bird sings every morning outside my window, loudly and without fail.",
      "Nobody expected the committee to approve the extraordinary proposal so quickly.",
      "\xd0\x9c\xd1\x8b \xd0\xbf\xd0\xbe\xd1\x88\xd0\xbb\xd0\xb8 \xd0\xb4\xd0\xbe\xd0\xbc\xd0\xbe\xd0\xb9 "
      "\xd0\xbf\xd0\xbe\xd0\xb7\xd0\xb4\xd0\xbd\xd0\xbe \xd0\xb2\xd0\xb5\xd1\x87\xd0\xb5\xd1\x80\xd0\xbe\xd0\xbc, "
      "\xd0\xb8 \xd0\xb1\xd1\x8b\xd0\xbb\xd0\xbe \xd1\x82\xd0\xb8\xd1\x85\xd0\xbe.",
      "Rain again. We stayed inside, played cards and drank far too much tea.",
  };
  std::string out;
  // 120 texts, which is the human count the eval test expects.
  for (int i = 0; i < 120; ++i) {
    // Text i starts with sentence i%5 and appends the next i%4 sentences. For i=7 that is sentence
    // 2 followed by 3, 4 and 0.
    std::string text = sentences[i % 5];
    for (int r = 0; r < i % 4; ++r) text += " " + std::string(sentences[(i + r + 1) % 5]);
    // The " (i)" suffix keeps all 120 texts distinct. "\n%\n" ends each record in the fortune
    // format.
    out += text + " (" + std::to_string(i) + ")\n%\n";
  }
  return out;
}

class GrowToolTest : public quorvel::testing::ToolTest {
 protected:
  // Each test gets the corpus file written into its own directory before its body runs.
  void SetUp() override {
    ToolTest::SetUp();
    std::ofstream(path("corpus")) << tinyCorpus();
  }
  // The tool never reads standard input here.
  ToolRun run(const std::string& args) { return ToolTest::run(args, "</dev/null"); }
};

// The fixed seed and the small size keep growing quick and repeatable, which lets two grows be
// compared byte for byte.
constexpr const char* kSmall = "--passes 3 --size 400 --fill 0.8 --grow-steps 3 --seed 00c0ffee";

TEST_F(GrowToolTest, GrowsTheSameStoreTwiceAndTheServiceLoadsIt) {
  ToolRun a = run("grow " + path("a") + " " + kSmall + " " + path("corpus"));
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("chain: 3 generations, 400 sites each"), std::string::npos) << a.out;
  // Standard error is no terminal here: plain progress lines.
  EXPECT_NE(a.err.find("grow ["), std::string::npos) << a.err;
  // With no carriage return, progress is printed as separate lines rather than redrawn in place.
  EXPECT_EQ(a.err.find('\r'), std::string::npos);
  // A second store grown with the same flags and corpus must export identically for each of the
  // three generations.
  ToolRun b = run("grow " + path("b") + " " + kSmall + " " + path("corpus"));
  ASSERT_EQ(b.status, 0) << b.err;
  for (int gen = 1; gen <= 3; ++gen) {
    ToolRun ea = run("export " + path("a") + " " + std::to_string(gen));
    ToolRun eb = run("export " + path("b") + " " + std::to_string(gen));
    ASSERT_EQ(ea.status, 0) << ea.err;
    EXPECT_FALSE(ea.out.empty());
    EXPECT_EQ(ea.out, eb.out) << "generation " << gen;
  }
  // The grown store must load through the service's loader with the same pass count of 3.
  auto d = detect::NewDetector(path("a"), 3, 500);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ToolRun j = run("judge " + path("a") + " --passes 3 " + path("corpus"));
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("verdict: ")) << j.out;
  // An existing store is never overwritten.
  ToolRun again = run("grow " + path("a") + " " + kSmall + " " + path("corpus"));
  // Growing into an existing store fails with status 1 and names the reason.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
}

// Every file of a directory with its size and bytes.
std::map<std::string, std::pair<uintmax_t, std::string>> snapshot(const std::string& dir) {
  // The map is keyed by file name, so the comparison does not depend on directory iteration order.
  std::map<std::string, std::pair<uintmax_t, std::string>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = {e.file_size(), quorvel::testing::Slurp(e.path().string())};
  }
  return out;
}

TEST_F(GrowToolTest, EvalReportsAndDrawsBothClasses) {
  ASSERT_EQ(run("grow " + path("s") + " " + kSmall + " " + path("corpus")).status, 0);
  // Forty markov texts from seed 1 form the machine class, checked below as "machine texts: 40".
  ToolRun m = run("markov --count 40 --seed 1 " + path("corpus"));
  ASSERT_EQ(m.status, 0) << m.err;
  std::ofstream(path("replies.txt")) << m.out;
  // Taken before eval so the test can show that eval leaves the store's files unchanged.
  const auto before = snapshot(path("s"));
  // Flags before, between and after the file lists.
  ToolRun e = run("eval " + path("s") + " --passes 3 --human " + path("corpus") + " --repeat 2 --machine " +
                  path("replies.txt") + " --svg " + path("h.svg"));
  ASSERT_EQ(e.status, 0) << e.err;
  for (const char* want : {"human texts: 120", "machine texts: 40", "DeepWalk", "LongMissRate", "50-99", "100-279",
                           "280-999", "Latin", "Cyrillic", "false-accusation rate", "true-positive rate", "AUROC",
                           "flips", "AUROC, Latin-script texts only: ", "conversational collections (limit: ",
                           " corpus     all ", "Latin-script AUROC, conversational collections: ",
                           "precision at threshold 0.50", "\n    cautious ", "machine style groups, published as AI",
                           "\n  replies     all ", "threshold table", "\n  0.90 "}) {
    EXPECT_NE(e.out.find(want), std::string::npos) << want << "\n" << e.out;
  }
  // Verdicts are seeded by the text: a second run never changes a decision
  // (the human class's "all" row ends with its flips).
  const size_t all = e.out.find("\n  all ");
  ASSERT_NE(all, std::string::npos) << e.out;
  // Takes the line that starts after the newline found above, up to the next newline.
  const std::string allRow = e.out.substr(all + 1, e.out.find('\n', all + 1) - all - 1);
  // None of the 120 human texts changed its decision across the two repeats.
  EXPECT_NE(allRow.find(" 0/120      0.00%"), std::string::npos) << allRow;
  EXPECT_TRUE(quorvel::testing::Slurp(path("h.svg")).starts_with("<svg"));
  // --reference moves a collection to the reference register.
  ToolRun ref = run("eval " + path("s") + " --passes 3 --reference kjv,corpus --human " + path("corpus"));
  ASSERT_EQ(ref.status, 0) << ref.err;
  EXPECT_NE(ref.out.find("\nreference collections (limit: "), std::string::npos) << ref.out;
  EXPECT_EQ(ref.out.find("conversational collections"), std::string::npos) << ref.out;
  // Reading the store rewrote nothing in it: same names, sizes and bytes.
  EXPECT_EQ(snapshot(path("s")), before);
}

TEST_F(GrowToolTest, EvalRefusesBadArguments) {
  ASSERT_EQ(run("grow " + path("s") + " " + kSmall + " " + path("corpus")).status, 0);
  const std::string s = path("s"), corpus = path("corpus");
  // Each case pairs a command line with a fragment that must appear in standard error.
  const struct {
    const char* label;
    std::string args;
    std::string wantErr;
  } cases[] = {
      {"no human list", "eval " + s + " --passes 3", "--human needs at least one PATH"},
      {"empty human list", "eval " + s + " --human --machine " + corpus, "--human needs at least one PATH"},
      {"unknown flag after a list", "eval " + s + " --human " + corpus + " --bogus 1",
       "flag provided but not defined: -bogus"},
      {"flag without its value", "eval " + s + " --human " + corpus + " --passes", "flag needs an argument: -passes"},
      {"bad number", "eval " + s + " --threshold abc --human " + corpus, "invalid value \"abc\" for flag -threshold"},
      {"stray argument", "eval " + s + " --passes 3 stray --human " + corpus, "unexpected argument \"stray\""},
      {"no repeat", "eval " + s + " --repeat 0 --human " + corpus, "--repeat must be at least 1"},
      {"held-out past 100", "eval " + s + " --held-out 101 --human " + corpus, "--held-out must be 0 to 100"},
      {"missing human file", "eval " + s + " --passes 3 --human " + path("nope"), "nope"},
  };
  for (const auto& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.label;
    // A refusal prints nothing on standard output.
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_NE(r.err.find(c.wantErr), std::string::npos) << c.label << ": " << r.err;
  }
  // -h after the file lists still prints usage and exits 0.
  ToolRun help = run("eval " + s + " --human " + corpus + " -h");
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_TRUE(help.out.starts_with("usage: quorvel-model eval")) << help.out;
}

// Every refusal comes before any growing (no progress line) and leaves
// neither the store nor the store being written behind.
TEST_F(GrowToolTest, GrowRefusesBeforeGrowing) {
  // Three texts, each shorter than 50 bytes, so none qualifies as a calibration text.
  std::ofstream(path("short")) << "Too short.\n%\nAlso far too short to judge.\n%\nShort again.\n";
  const std::string out = path("out"), corpus = path("corpus");
  // Each case gives the output path, the flags, the corpus and the expected error fragment.
  const struct {
    const char* label;
    std::string dir, flags, corpus;
    std::string wantErr;
  } cases[] = {
      {"no calibration share", out, "--passes 3 --calibration 0", corpus, "no calibration texts"},
      {"everything held out", out, "--passes 3 --hold-out 100", corpus, "no texts to grow from"},
      {"no text of 50 bytes", out, "--passes 3", path("short"), "no calibration texts"},
      {"quantile above 1", out, "--quantile 5", corpus, "--quantile must be between 0 and 1"},
      {"quantile below 0", out, "--quantile -3", corpus, "--quantile must be between 0 and 1"},
      {"quantile far above", out, "--quantile 1e9", corpus, "--quantile must be between 0 and 1"},
      {"quantile 1", out, "--quantile 1", corpus, "--quantile must be between 0 and 1"},
      {"quantile nan", out, "--quantile nan", corpus, "--quantile must be between 0 and 1"},
      {"size too large", out, "--size 1000000000000", corpus, "--size must be 0 (calibrate) to 1000000 sites"},
      {"size just past the limit", out, "--size 1000001", corpus, "--size must be 0 (calibrate) to 1000000 sites"},
      {"size as a real", out, "--size 1e12", corpus, "invalid value \"1e12\" for flag -size: parse error"},
      {"no passes", out, "--passes 0", corpus, "--passes must be 1 to 64"},
      {"fill past 1", out, "--fill 1.5", corpus, "--fill must be 0 (calibrate) to 1"},
      {"output under a file", corpus + "/out", std::string(kSmall), corpus, "create " + corpus + "/out.growing: "},
      {"output under a missing directory", path("no/such/out"), std::string(kSmall), corpus,
       "create " + path("no/such/out") + ".growing: "},
  };
  for (const auto& c : cases) {
    ToolRun r = run("grow " + c.dir + " " + c.flags + " " + c.corpus);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_NE(r.err.find(c.wantErr), std::string::npos) << c.label << ": " << r.err;
    // No "grow [" progress line may appear, which shows the refusal came before any growing
    // started.
    EXPECT_EQ(r.err.find("grow ["), std::string::npos) << c.label << ": grew before refusing: " << r.err;
    // The error must be exactly one line: its only newline is its last byte.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.label << ": one line: " << r.err;
    // A refusal creates neither the store nor its .growing work directory.
    EXPECT_FALSE(fs::exists(c.dir)) << c.label;
    EXPECT_FALSE(fs::exists(c.dir + ".growing")) << c.label;
  }
}

// The store is written beside its place and renamed into it: a trailing
// slash names the same place, and what an interrupted run left is replaced.
TEST_F(GrowToolTest, GrowWritesBesideAndRenamesIntoPlace) {
  // Leaves a .growing directory with a file in it, as an interrupted run would.
  fs::create_directory(path("t.growing"));
  std::ofstream(path("t.growing/leftover")) << "from an interrupted run";
  // The trailing slash must name the same store as the path without it.
  ToolRun r = run("grow " + path("t") + "/ " + kSmall + " " + path("corpus"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("t/CURRENT")));
  // The leftover file is gone, so the stale .growing directory was replaced rather than reused.
  EXPECT_FALSE(fs::exists(path("t/leftover")));
  EXPECT_FALSE(fs::exists(path("t/.growing")));
  EXPECT_FALSE(fs::exists(path("t.growing")));
  // show reading the result confirms the renamed store is whole.
  ToolRun show = run("show " + path("t"));
  EXPECT_EQ(show.status, 0) << show.err;
}

TEST_F(GrowToolTest, HelpPerCommandAndTypos) {
  // Every command must answer both -h and --help with its own usage line and status 0.
  for (const char* cmd : {"import", "export", "show", "nucleate", "judge", "grow", "eval", "markov"}) {
    for (const char* flag : {"-h", "--help"}) {
      ToolRun r = run(std::string(cmd) + " " + flag);
      EXPECT_EQ(r.status, 0) << cmd << " " << flag << ": " << r.err;
      EXPECT_TRUE(r.out.starts_with("usage: quorvel-model " + std::string(cmd))) << cmd << "\n" << r.out;
    }
  }
  // A near miss of a command name gets a suggestion and the full command list.
  ToolRun typo = run("grwo x");
  EXPECT_EQ(typo.status, 1);
  EXPECT_NE(typo.err.find("unknown command \"grwo\" (did you mean grow?)"), std::string::npos) << typo.err;
  EXPECT_NE(typo.err.find("import, export, show, nucleate, judge, grow, eval, markov"), std::string::npos)
      << typo.err;
  // A name far from every command gets no suggestion.
  ToolRun far = run("zzzzzzzz");
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

}  // namespace
}  // namespace quorvel::train

namespace quorvel::train {
namespace {

// A recipe always gives the same store, which carries the recipe as its
// provenance and loads in the service with the recipe's pass count.
TEST_F(GrowToolTest, RecipeBuildsTheSameStoreWithItsProvenance) {
  // The recipe sets 3 passes and one line per link class for pass 1, plus a provenance line that
  // show must print back.
  std::ofstream(path("recipe")) << "passes 3\ndesigned 1\npass 1 sites 1 1 1 1 0 1 1\n"
                                   "pass 1 link w1 0 1 0 0 0 0 2\npass 1 link w2 1 0 1 0 0 1 0\n"
                                   "pass 1 link w3 0 1 0 2 0 0 1\npass 1 link w4 0 0 2 0 0 0 1\n"
                                   "pass 1 link w5 0 0 0 0 0 0 0\npass 1 link punct 0 1 0 0 0 0 1\n"
                                   "pass 1 link space 2 0 1 1 0 1 0\n"
                                   "provenance search: by hand, for this test\n";
  ToolRun a = run("grow " + path("a") + " --recipe " + path("recipe"));
  ASSERT_EQ(a.status, 0) << a.err;
  ToolRun b = run("grow " + path("b") + " --recipe " + path("recipe"));
  ASSERT_EQ(b.status, 0) << b.err;
  // Two stores grown from one recipe must export identically for each generation.
  for (int gen = 1; gen <= 3; ++gen) {
    ToolRun ea = run("export " + path("a") + " " + std::to_string(gen));
    ToolRun eb = run("export " + path("b") + " " + std::to_string(gen));
    ASSERT_EQ(ea.status, 0) << ea.err;
    EXPECT_EQ(ea.out, eb.out) << "generation " << gen;
  }
  ToolRun show = run("show " + path("a"));
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_NE(show.out.find("provenance:\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  provenance search: by hand, for this test\n"), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  pass 1 link w2 1 0 1 0 0 1 0\n"), std::string::npos) << show.out;
  auto d = detect::NewDetector(path("a"), 3, 500);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  // Loading with 4 passes fails for a store grown with 3.
  EXPECT_FALSE(detect::NewDetector(path("a"), 4, 500).has_value());

  // A broken recipe is refused before anything is written.
  std::ofstream(path("bad")) << "passes 3\ndesigned 1 1\n";
  ToolRun bad = run("grow " + path("c") + " --recipe " + path("bad"));
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("recipe line 2"), std::string::npos) << bad.err;
  EXPECT_FALSE(fs::exists(path("c")));
  EXPECT_FALSE(fs::exists(path("c") + ".growing"));
  // A recipe takes no corpus.
  ToolRun both = run("grow " + path("d") + " --recipe " + path("recipe") + " " + path("corpus"));
  EXPECT_EQ(both.status, 1);
  EXPECT_FALSE(fs::exists(path("d")));
}

}  // namespace
}  // namespace quorvel::train
