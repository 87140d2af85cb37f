// End-to-end checks of quorvel-model grow, eval and markov on a tiny corpus,
// and of the per-command help.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "memory/memory.h"
#include "service/detect.h"
#include "test_paths.h"

namespace quorvel::train {
namespace {

namespace fs = std::filesystem;

// The status is -1 when the shell did not exit normally. out and err hold what the tool wrote.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// Reads a whole file as bytes, and a file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A small fortune file: texts of every length band, two scripts.
std::string tinyCorpus() {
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
  // This writes 120 texts. Text i starts with sentence i mod 5 and adds i mod 4 more sentences,
  // which spreads the lengths across bands. The number in parentheses keeps the texts distinct,
  // and a % line ends each one.
  for (int i = 0; i < 120; ++i) {
    std::string text = sentences[i % 5];
    for (int r = 0; r < i % 4; ++r) text += " " + std::string(sentences[(i + r + 1) % 5]);
    out += text + " (" + std::to_string(i) + ")\n%\n";
  }
  return out;
}

class GrowToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-grow-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, giving a fresh directory for each test.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    tool_ = quorvel::testing::BinaryDir() + "/tools/quorvel-model";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
    std::ofstream(path("corpus")) << tinyCorpus();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  ToolRun run(const std::string& args) {
    const std::string out = path("stdout"), err = path("stderr");
    // Paths are single-quoted for the shell and stdin is /dev/null, so the tool never waits for
    // input. Each call overwrites the same stdout and stderr files.
    std::string cmd = "'" + tool_ + "' " + args + " >'" + out + "' 2>'" + err + "' </dev/null";
    int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::string dir_, tool_;
};

// These are the options shared by every grow call; with the seed fixed, two grows of one corpus
// must give the same stores.
constexpr const char* kSmall = "--passes 3 --size 400 --fill 0.8 --grow-steps 3 --seed 00c0ffee";

TEST_F(GrowToolTest, GrowsTheSameStoreTwiceAndTheServiceLoadsIt) {
  ToolRun a = run("grow " + path("a") + " " + kSmall + " " + path("corpus"));
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_NE(a.out.find("chain: 3 generations, 400 sites each"), std::string::npos) << a.out;
  // Standard error is no terminal here: plain progress lines.
  EXPECT_NE(a.err.find("grow ["), std::string::npos) << a.err;
  EXPECT_EQ(a.err.find('\r'), std::string::npos);
  ToolRun b = run("grow " + path("b") + " " + kSmall + " " + path("corpus"));
  ASSERT_EQ(b.status, 0) << b.err;
  // Each of the three generations is exported from both stores and the outputs are compared.
  for (int gen = 1; gen <= 3; ++gen) {
    ToolRun ea = run("export " + path("a") + " " + std::to_string(gen));
    ToolRun eb = run("export " + path("b") + " " + std::to_string(gen));
    ASSERT_EQ(ea.status, 0) << ea.err;
    EXPECT_FALSE(ea.out.empty());
    EXPECT_EQ(ea.out, eb.out) << "generation " << gen;
  }
  auto d = service::NewDetector(path("a"), 3, 500);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  ToolRun j = run("judge " + path("a") + " --passes 3 " + path("corpus"));
  ASSERT_EQ(j.status, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("verdict: ")) << j.out;
  // An existing store is never overwritten.
  ToolRun again = run("grow " + path("a") + " " + kSmall + " " + path("corpus"));
  // The tool refuses with exit status 1 and a message containing exists.
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("exists"), std::string::npos) << again.err;
}

TEST_F(GrowToolTest, EvalReportsAndDrawsBothClasses) {
  ASSERT_EQ(run("grow " + path("s") + " " + kSmall + " " + path("corpus")).status, 0);
  // markov's 40 texts become the machine class, and with --repeat 2 the report must include the
  // flips line.
  ToolRun m = run("markov --count 40 --seed 1 " + path("corpus"));
  ASSERT_EQ(m.status, 0) << m.err;
  std::ofstream(path("machine")) << m.out;
  ToolRun e = run("eval " + path("s") + " --passes 3 --repeat 2 --human " + path("corpus") + " --machine " +
                  path("machine") + " --svg " + path("h.svg"));
  ASSERT_EQ(e.status, 0) << e.err;
  for (const char* want : {"human texts: 120", "machine texts: 40", "DeepWalk", "LongMissRate", "50-99", "100-279",
                           "280-999", "Latin", "Cyrillic", "false-accusation rate", "true-positive rate", "AUROC",
                           "flips"}) {
    EXPECT_NE(e.out.find(want), std::string::npos) << want << "\n" << e.out;
  }
  EXPECT_TRUE(slurp(path("h.svg")).starts_with("<svg"));
}

TEST_F(GrowToolTest, HelpPerCommandAndTypos) {
  // Every command answers both -h and --help with exit 0 and a usage line on stdout that names it.
  for (const char* cmd : {"import", "export", "show", "nucleate", "judge", "grow", "eval", "markov"}) {
    for (const char* flag : {"-h", "--help"}) {
      ToolRun r = run(std::string(cmd) + " " + flag);
      EXPECT_EQ(r.status, 0) << cmd << " " << flag << ": " << r.err;
      EXPECT_TRUE(r.out.starts_with("usage: quorvel-model " + std::string(cmd))) << cmd << "\n" << r.out;
    }
  }
  ToolRun typo = run("grwo x");
  EXPECT_EQ(typo.status, 1);
  // A near miss gets a suggestion plus the full command list, while a far one, like zzzzzzzz, gets
  // no suggestion.
  EXPECT_NE(typo.err.find("unknown command \"grwo\" (did you mean grow?)"), std::string::npos) << typo.err;
  EXPECT_NE(typo.err.find("import, export, show, nucleate, judge, grow, eval, markov"), std::string::npos)
      << typo.err;
  ToolRun far = run("zzzzzzzz");
  EXPECT_EQ(far.err.find("did you mean"), std::string::npos) << far.err;
}

}  // namespace
}  // namespace quorvel::train
