#include "detect/detector.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "command_output.h"
#include "base/log.h"
#include "detect/load.h"
#include "detect/verdict_text.h"
#include "enzyme/text.h"
#include "memory/memory.h"
#include "probe/text_picks.h"
#include "quorvel_model/commands.h"
#include "service/settings.h"
#include "service/startup/judge_mode.h"
#include "service/test_store.h"

namespace quorvel::detect {
namespace {

namespace fs = std::filesystem;
using base::Result;

// A mindsicle document: node k holds constraint tags[k] and, unless vacant[k]
// is set, an occupant of that tag; `edges` are listed by their first end.
std::string doc(const std::vector<std::string>& tags, const std::vector<std::pair<int, int>>& edges,
                const std::vector<bool>& vacant = {}) {
  std::string out = "{\"version\": 1, \"nodes\": [";
  for (size_t k = 0; k < tags.size(); ++k) {
    if (k > 0) out += ", ";
    out += "{\"id\": " + std::to_string(k) + ", \"constraints\": [\"" + tags[k] + "\"]";
    if (k >= vacant.size() || !vacant[k]) {
      out += ", \"occupant\": {\"type\": \"" + tags[k] + "\", \"value\": \"x\"}, \"bond_count\": 1";
    }
    out += ", \"neighbors\": [";
    bool first = true;
    for (auto [a, b] : edges) {
      if (a != static_cast<int>(k)) continue;
      if (!first) out += ", ";
      out += std::to_string(b);
      first = false;
    }
    out += "]}";
  }
  return out + "]}";
}

// Word lattice: a w1 site and a space site, linked. A text of "a a a ..."
// is found token for token: the first token by a walk that cannot miss (every
// node is a w1 site or next to one), every later one at depth 1 from the
// previous match. Punctuation is never found.
const std::string wordDoc = doc({"w1", "space"}, {{0, 1}});
// Event lattice of the same shape over the hit tags of those tokens.
const std::string hitDoc = doc({"w1.hit", "space.hit"}, {{0, 1}});
// An event lattice that holds nothing a text can be probed with.
const std::string vacantDoc = doc({"w1.hit"}, {}, {true});

class DetectorTest : public ::testing::Test {
 protected:
  // A store holding `docs` as generations 1, 2, ...
  std::string store(const std::vector<std::string>& docs) { return stores_.Make(docs); }

  std::unique_ptr<Detector> load(const std::vector<std::string>& docs, int64_t passes, int64_t window = 0) {
    auto d = NewDetector(store(docs), passes, window);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
    return d ? std::move(*d) : nullptr;
  }

  testing::TestStores stores_{"quorvel_detect"};
  std::vector<std::string> dirs_;  // further directories a test makes
  void TearDown() override {
    for (const auto& d : dirs_) fs::remove_all(d);
  }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(DetectorTest, LoadingErrors) {
  std::string fourGens = store({wordDoc, hitDoc, hitDoc, hitDoc});
  std::string badWord = store({"{\"nodes\": 7}"});
  std::string badGen3 = store({wordDoc, hitDoc, "not json"});
  std::string noGen1 = store({});
  std::string aFile = ::testing::TempDir() + "quorvel_detect_file_" + std::to_string(getpid());
  std::ofstream(aFile) << "x";
  dirs_.push_back(aFile);
  struct Case {
    std::string label;
    std::string dir;
    int64_t passes;
    std::string wantMain;   // error text prefix of NewDetector
    std::string wantTroll;  // the same for LoadTrollLattices
    bool notFound;
  };
  const std::vector<Case> cases = {
      {"missing generation", fourGens, 8, "load event mindsicle gen 5: Key not found",
       "load troll event mindsicle gen 5: Key not found", true},
      {"no generation 1", noGen1, 1, "load word mindsicle: Key not found", "load troll word mindsicle: Key not found",
       true},
      {"bad word document", badWord, 1, "unmarshal word mindsicle: ", "unmarshal troll word mindsicle: ", false},
      {"bad generation 3", badGen3, 3, "unmarshal event mindsicle gen 3: ", "unmarshal troll event mindsicle gen 3: ",
       false},
      {"store cannot be opened", aFile, 1, "open memory: ", "open troll memory: ", false},
      {"no passes", fourGens, 0, "invalid pass count 0: at least 1 is needed",
       "invalid troll pass count 0: at least 1 is needed", false},
      {"negative passes", fourGens, -3, "invalid pass count -3: at least 1 is needed",
       "invalid troll pass count -3: at least 1 is needed", false},
  };
  auto good = load({wordDoc}, 1);
  ASSERT_NE(good, nullptr);
  for (const auto& c : cases) {
    auto d = NewDetector(c.dir, c.passes, 500);
    ASSERT_FALSE(d.has_value()) << c.label;
    EXPECT_EQ(d.error().Text().substr(0, c.wantMain.size()), c.wantMain) << c.label << ": " << d.error().Text();
    EXPECT_EQ(d.error().Is(memory::NotFound()), c.notFound) << c.label;

    auto t = good->LoadTrollLattices(c.dir, c.passes);
    ASSERT_FALSE(t.has_value()) << c.label;
    EXPECT_EQ(t.error().Text().substr(0, c.wantTroll.size()), c.wantTroll) << c.label << ": " << t.error().Text();
    EXPECT_EQ(t.error().Is(memory::NotFound()), c.notFound) << c.label;
    // A chain that failed to load is not installed, not even in part.
    EXPECT_EQ(good->trollPasses(), 0) << c.label;
  }
  // The whole text of the commonest failure.
  auto d = NewDetector(fourGens, 8, 500);
  EXPECT_EQ(d.error().Text(), "load event mindsicle gen 5: Key not found");
  EXPECT_EQ(good->Detect({}, "a a").TrollLabel, "");
}

TEST_F(DetectorTest, ReadsOneGenerationPerPass) {
  // Generation 3 is broken: a 2-pass chain never reads it, a 3-pass chain does.
  std::string dir = store({wordDoc, hitDoc, "broken"});
  auto two = NewDetector(dir, 2, 0);
  ASSERT_TRUE(two.has_value()) << two.error().Text();
  EXPECT_EQ((*two)->passes(), 2);
  auto three = NewDetector(dir, 3, 0);
  ASSERT_FALSE(three.has_value());
  EXPECT_EQ(three.error().Text().rfind("unmarshal event mindsicle gen 3: ", 0), 0u) << three.error().Text();

  auto one = load({wordDoc, "broken"}, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Detect({}, "a a a").PassHits.size(), 1u);
}

TEST_F(DetectorTest, JudgesThroughEveryPass) {
  struct Case {
    std::string label;
    std::vector<std::string> docs;
    int64_t passes;
    std::string text;
    std::vector<double> passHits;
    std::string wantLabel;
  };
  const std::vector<Case> cases = {
      // Every token found at depth 0 (first) or 1 (the rest): DeepWalk 4/5.
      {"all found", {wordDoc, hitDoc, hitDoc}, 3, "a a a", {1, 1, 1}, "HUMAN (100%)"},
      // Punctuation is missed in pass 1 and comes back as "punct.miss", which no
      // event lattice holds.
      {"misses carry over", {wordDoc, hitDoc}, 2, "a,a", {2.0 / 3, 2.0 / 3}, "HUMAN (100%)"},
      {"later lattice holds nothing", {wordDoc, vacantDoc}, 2, "a a", {1, 0}, "HUMAN (100%)"},
      {"empty text", {wordDoc, hitDoc, hitDoc}, 3, "", {0, 0, 0}, "HUMAN (100%)"},
  };
  for (const auto& c : cases) {
    auto d = load(c.docs, c.passes);
    ASSERT_NE(d, nullptr) << c.label;
    grammar::Verdict v = d->Detect({}, c.text);
    ASSERT_EQ(v.PassHits.size(), c.passHits.size()) << c.label;
    for (size_t i = 0; i < c.passHits.size(); ++i) EXPECT_NEAR(v.PassHits[i], c.passHits[i], 1e-12) << c.label;
    EXPECT_EQ(v.Label, c.wantLabel) << c.label;
    EXPECT_EQ(v.TrollScore, 0) << c.label;
    EXPECT_EQ(v.TrollLabel, "") << c.label;
  }
}

TEST_F(DetectorTest, EveryPassSeesEveryToken) {
  auto d = load({wordDoc, hitDoc, vacantDoc}, 3);
  ASSERT_NE(d, nullptr);
  // w1 punct space w1 punct punct space w1
  auto tokens = enzyme::Text().Classes("a, a!! a");
  probe::TextPicks picks("a, a!! a");
  std::vector<grammar::WalkStep> steps;
  grammar::ChainTally tally = grammar::WalkChainTraced({}, d->lattices(), tokens, grammar::kProbeSteps, picks,
                                                       [&](const grammar::WalkStep& s) { steps.push_back(s); });
  ASSERT_EQ(tally.Passes.size(), 3u);
  struct Want {
    int64_t bonded, expired;
    std::vector<int64_t> steps;
  };
  const Want want[] = {
      // A miss from a cursor reports the limit 3 and leaves no cursor when no
      // site holds the tag; the next token is then looked for by a walk (depth 0).
      {5, 3, {0, 3, 0, 1, 3, 0, 0, 1}},
      {5, 3, {0, 3, 0, 1, 3, 0, 0, 1}},
      {0, 8, {0, 0, 0, 0, 0, 0, 0, 0}},
  };
  ASSERT_EQ(steps.size(), 24u);
  for (size_t p = 0; p < 3; ++p) {
    EXPECT_EQ(tally.Passes[p].Total, 8) << "pass " << p + 1;
    EXPECT_EQ(tally.Passes[p].Bonded, want[p].bonded) << "pass " << p + 1;
    EXPECT_EQ(tally.Passes[p].Expired, want[p].expired) << "pass " << p + 1;
    std::vector<int64_t> got;
    for (size_t i = 0; i < 8; ++i) {
      EXPECT_EQ(steps[p * 8 + i].Pass, p);
      EXPECT_EQ(steps[p * 8 + i].Index, i);
      got.push_back(steps[p * 8 + i].Event.Steps);
    }
    EXPECT_EQ(got, want[p].steps) << "pass " << p + 1;
  }
  // Pass 1 probes the tokens themselves; later passes their event tags.
  EXPECT_EQ(grammar::TagName(steps[0].Code), "w1");
  EXPECT_EQ(grammar::TagName(steps[8 + 1].Code), "punct.miss");
  EXPECT_EQ(grammar::TagName(steps[16 + 1].Code), "punct.miss");
  EXPECT_EQ(grammar::TagName(steps[16 + 3].Code), "w1.hit");
  // The last pass found nothing: its misses are the tally's, none of them
  // a long word.
  EXPECT_EQ(tally.Found, 0);
  EXPECT_EQ(tally.Missed, 8);
  EXPECT_EQ(tally.LongMissed, 0);
}

TEST_F(DetectorTest, WindowKeepsTheFirstTokens) {
  // 500 tokens that are all found, then 300 punctuation tokens that are not.
  std::string text = repeat("a ", 250) + repeat(",", 300);
  struct Case {
    int64_t window;
    double hitRate;
  };
  for (Case c : {Case{500, 1.0}, Case{0, 500.0 / 800}, Case{-1, 500.0 / 800}, Case{800, 500.0 / 800},
                 Case{100, 1.0}}) {
    auto d = load({wordDoc, hitDoc}, 2, c.window);
    ASSERT_NE(d, nullptr);
    grammar::Verdict v = d->Detect({}, text);
    ASSERT_EQ(v.PassHits.size(), 2u);
    EXPECT_NEAR(v.PassHits[0], c.hitRate, 1e-12) << "window " << c.window;
    EXPECT_NEAR(v.PassHits[1], c.hitRate, 1e-12) << "window " << c.window;
  }
}

TEST_F(DetectorTest, TrollChainScoresTheSameTokens) {
  auto d = load({wordDoc, hitDoc}, 2);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->LoadTrollLattices(store({wordDoc, hitDoc, hitDoc}), 3).has_value());
  EXPECT_EQ(d->trollPasses(), 3);
  grammar::Verdict v = d->Detect({}, "a a a a");
  EXPECT_EQ(v.PassHits.size(), 2u);
  EXPECT_EQ(v.TrollScore, 1);
  EXPECT_EQ(v.TrollLabel, "MANIPULATION (100%)");
  // Three of four tokens found in the manipulation chain's last pass: 0.75.
  v = d->Detect({}, "a a,");
  EXPECT_EQ(v.TrollLabel, "MANIPULATION (62%)");
  // Half found: no manipulation score.
  v = d->Detect({}, "a,");
  EXPECT_EQ(v.TrollScore, 0);
  EXPECT_EQ(v.TrollLabel, "");
}

TEST_F(DetectorTest, StoppedDetectionScoresWhatItHas) {
  auto d = load({wordDoc, hitDoc, hitDoc}, 3);
  ASSERT_NE(d, nullptr);
  std::stop_source stop;
  stop.request_stop();
  grammar::Verdict v = d->Detect(stop.get_token(), "a a a a");
  EXPECT_EQ(v.PassHits, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(v.Label, "HUMAN (100%)");
}

TEST_F(DetectorTest, ConcurrentCallsAgree) {
  auto d = load({wordDoc, hitDoc, hitDoc}, 3);
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->LoadTrollLattices(store({wordDoc, hitDoc}), 2).has_value());
  const std::string text = repeat("a ", 100) + repeat(".", 50);
  const std::string want = d->Detect({}, text).String(kProjectLink);
  std::atomic<int> differ = 0;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < 4; ++t) {
      workers.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          if (d->Detect({}, text).String(kProjectLink) != want) ++differ;
        }
      });
    }
  }
  EXPECT_EQ(differ, 0);
}

// Runs `fn` with log lines going to a temporary file and returns them.
template <typename Fn>
std::string captureLog(Fn&& fn) {
  std::string path = ::testing::TempDir() + "quorvel_detect_log_" + std::to_string(getpid());
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  base::SetLogFd(fd);
  fn();
  base::SetLogFd(2);
  close(fd);
  std::stringstream ss;
  ss << std::ifstream(path).rdbuf();
  fs::remove(path);
  return ss.str();
}

// The log lines without their time stamps.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
  return out;
}

TEST_F(DetectorTest, LoadingLogsItsSteps) {
  std::string main = store({wordDoc, hitDoc});
  std::string troll = store({wordDoc});
  Result<std::unique_ptr<Detector>> d;
  auto log = captureLog([&] { d = LoadDetector({main, 2, 500, troll, 1}, true); });
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  EXPECT_EQ(messages(log), (std::vector<std::string>{
                               "loading 2-pass lattice chain from " + main,
                               "lattices loaded (2 passes, 500 token window)",
                               "loading 1-pass troll lattice chain from " + troll,
                               "troll lattices loaded (1 passes)",
                           }));
  log = captureLog([&] { d = LoadDetector({main, 1, 0, "", 8}, true); });
  EXPECT_EQ(messages(log), (std::vector<std::string>{
                               "loading 1-pass lattice chain from " + main,
                               "lattices loaded (1 passes, 0 token window)",
                           }));
  EXPECT_EQ((*d)->trollPasses(), 0);
  log = captureLog([&] { d = LoadDetector({main, 1, 0, troll, 1}); });
  EXPECT_EQ(log, "") << "without logSteps loading is silent";
}

// A loading error names the chain it came from; the caller decides what it
// ends (the service exits with status 1, the tool reports it).
TEST_F(DetectorTest, LoadingErrorsNameTheChain) {
  std::string fourGens = store({wordDoc, hitDoc, hitDoc, hitDoc});
  const struct {
    DetectorSettings settings;
    std::string want;
  } cases[] = {
      {{fourGens, 8, 500, "", 8}, "init detector: load event mindsicle gen 5: Key not found"},
      {{fourGens, 4, 500, fourGens, 0}, "init troll detector: invalid troll pass count 0: at least 1 is needed"},
      {{fourGens, 0, 500, "", 8}, "init detector: invalid pass count 0: at least 1 is needed"},
  };
  for (const auto& c : cases) {
    auto d = LoadDetector(c.settings);
    ASSERT_FALSE(d.has_value()) << c.want;
    EXPECT_EQ(d.error().Text(), c.want);
  }
}

// Runs the judge subcommand: its output, or its error text after "error: ".
std::string judge(const std::vector<std::string>& args) {
  std::vector<std::string_view> views(args.begin(), args.end());
  auto out = tools::Judge(views);
  return out ? *out : "error: " + out.error().Text();
}

TEST_F(DetectorTest, JudgePrintsVerdictTexts) {
  std::string main = store({wordDoc, hitDoc});
  std::string troll = store({wordDoc});
  std::string dir = ::testing::TempDir() + "quorvel_judge_files_" + std::to_string(getpid());
  fs::create_directories(dir);
  dirs_.push_back(dir);
  std::ofstream(dir + "/human.txt") << "a a a";
  std::ofstream(dir + "/mixed.txt") << "a,a";
  std::ofstream(dir + "/long.txt") << repeat("a ", 250) + repeat(",", 300);

  auto d = load({wordDoc, hitDoc}, 2, 500);
  ASSERT_NE(d, nullptr);
  const std::string human = d->Detect({}, "a a a").String(kProjectLink);
  const std::string mixed = d->Detect({}, "a,a").String(kProjectLink);
  ASSERT_TRUE(d->LoadTrollLattices(troll, 1).has_value());
  const std::string humanTroll = d->Detect({}, "a a a").String(kProjectLink);
  ASSERT_NE(human, humanTroll);
  auto d0 = load({wordDoc, hitDoc}, 2, 0);
  const std::string longAll = d0->Detect({}, repeat("a ", 250) + repeat(",", 300)).String(kProjectLink);

  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string want;  // the whole output, or the start of "error: " and the error text
  };
  const std::vector<Case> cases = {
      {"one file", {main, "--passes", "2", dir + "/human.txt"}, human},
      {"several files",
       {main, "--passes=2", dir + "/human.txt", dir + "/mixed.txt"},
       "==> " + dir + "/human.txt <==\n" + human + "\n==> " + dir + "/mixed.txt <==\n" + mixed},
      {"window", {main, "-passes", "2", "--window", "0", dir + "/long.txt"}, longAll},
      {"manipulation chain",
       {main, "--passes", "2", "--troll-memory", troll, "--troll-passes", "1", dir + "/human.txt"},
       humanTroll},
      {"unreadable file",
       {main, "--passes", "2", dir + "/human.txt", dir + "/nope.txt"},
       "error: read " + dir + "/nope.txt: No such file or directory"},
      {"chain cannot load", {main, dir + "/human.txt"}, "error: init detector: load event mindsicle gen 3: Key not found"},
      {"troll chain cannot load",
       {main, "--passes", "2", "--troll-memory", troll, dir + "/human.txt"},
       "error: init troll detector: load troll event mindsicle gen 2: Key not found"},
      {"zero passes", {main, "--passes", "0", dir + "/human.txt"}, "error: init detector: invalid pass count 0"},
      {"unknown flag", {main, "--nope", dir + "/human.txt"}, "error: flag provided but not defined: -nope"},
      {"bad number", {main, "--passes", "x"}, "error: invalid value \"x\" for flag -passes: parse error"},
      {"no store", {}, "error: missing model store DIR"},
  };
  for (const auto& c : cases) {
    std::string got = judge(c.args);
    if (c.want.starts_with("error: ")) {
      EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.label << ": " << got;
    } else {
      EXPECT_EQ(got, c.want) << c.label;
    }
  }
}

// The output and exit status of a shell command.
std::pair<std::string, int> run(const std::string& command) {
  testing::CommandResult r = testing::RunCommand(command);
  return {r.out, r.status};
}

// Stores written by the model tool's import, judged by the tool itself.
TEST_F(DetectorTest, ThroughTheModelTool) {
  const char* bin = std::getenv("QUORVEL_BINARY_DIR");
  if (bin == nullptr) GTEST_SKIP() << "QUORVEL_BINARY_DIR is not set";
  const std::string tool = std::string(bin) + "/tools/quorvel-model";
  std::string dir = ::testing::TempDir() + "quorvel_detect_tool_" + std::to_string(getpid());
  fs::remove_all(dir);
  fs::create_directories(dir);
  dirs_.push_back(dir);
  std::ofstream(dir + "/word.json") << wordDoc;
  std::ofstream(dir + "/hit.json") << hitDoc;
  const std::string store = dir + "/store";
  ASSERT_EQ(run(tool + " import " + store + " 1 " + dir + "/word.json").second, 0);
  for (int g = 2; g <= 4; ++g) {
    ASSERT_EQ(run(tool + " import " + store + " " + std::to_string(g) + " " + dir + "/hit.json").second, 0);
  }

  auto failed = NewDetector(store, 8, 500);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "load event mindsicle gen 5: Key not found");
  EXPECT_TRUE(failed.error().Is(memory::NotFound()));

  auto d = NewDetector(store, 4, 500);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  const std::string text = "a a a, a";
  // Standard input when no file is named.
  auto [out, status] = run("printf '" + text + "' | " + tool + " judge " + store + " --passes 4");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, (*d)->Detect({}, text).String(kProjectLink));
  std::tie(out, status) = run(tool + " judge " + store + " 2>&1");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "quorvel-model: judge: init detector: load event mindsicle gen 5: Key not found\n");
}

// The service's -judge mode prints what a published verdict says: the
// verdict text, then the running executable's digest; loading errors are
// the start-up's.
TEST_F(DetectorTest, JudgeModePrintsThePublishedVerdict) {
  std::string dir = store({wordDoc, hitDoc});
  std::string exe = ::testing::TempDir() + "quorvel_judge_exe_" + std::to_string(getpid());
  dirs_.push_back(exe);
  std::ofstream(exe) << "not really an executable";
  service::Options o;
  o.memory = dir;
  o.passes = 2;
  auto d = load({wordDoc, hitDoc}, 2, o.window);
  ASSERT_NE(d, nullptr);
  service::JudgeOutput out = service::JudgeModeText(o, "a a, a", exe);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.text, d->Detect({}, "a a, a").String(kProjectLink) + "binary sha256: " +
                          base::Sha256Hex("not really an executable") + "\n");
  o.memory = dir + "-missing";
  out = service::JudgeModeText(o, "a a, a", exe);
  EXPECT_TRUE(out.error.starts_with("init detector: open memory: ")) << out.error;
  EXPECT_FALSE(fs::exists(o.memory)) << "a missing store must not be created";
}

}  // namespace
}  // namespace quorvel::detect
