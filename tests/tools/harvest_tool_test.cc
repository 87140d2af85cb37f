// End-to-end checks of quorvel-model harvest against the loopback test relay
// (tests/peers/nostr_relay.mjs): the window, paging, repeats, resuming, the
// address rule, and relays that refuse or stall beside one that answers.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "nostr/client_test_relay.h"
#include "test_paths.h"
#include "tools/tool_run.h"
#include "train/corpus.h"

// Passed to posix_spawn so the tool inherits this process's environment, including the QUORVEL_*
// path variables.
extern char** environ;

namespace quorvel::train {
namespace {

namespace fs = std::filesystem;
using quorvel::testing::TestRelay;

// Tests below print this time as 2020-09-13T12:26:40Z.
constexpr int64_t kT = 1600000000;  // the end of the window in most tests

using quorvel::testing::ToolRun;

// A JSON string literal for the relay's commands.
std::string quoted(std::string_view s) {
  // Escapes only the double quote, the backslash and the newline. For example, a"b becomes "a\"b",
  // and a newline becomes \n instead of a raw newline.
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// Signs `count` notes with one key and stores them on the relay.
void notes(TestRelay& r, int count, std::string_view content, int64_t createdAt, int64_t step = 0) {
  // The step spaces the notes' creation times backwards. For example, step 10 gives kT, kT-10 and
  // so on.
  std::string answer = r.Command(R"({"op":"notes","count":)" + std::to_string(count) +
                                 R"(,"content":)" + quoted(content) + R"(,"createdAt":)" +
                                 std::to_string(createdAt) + R"(,"step":)" + std::to_string(step) + "}");
  // The relay must report one id per note requested.
  ASSERT_EQ(TestRelay::Strings(answer, "ids").size(), static_cast<size_t>(count)) << answer;
}

// Signed events as JSON objects, not stored anywhere.
std::vector<std::string> signEvents(TestRelay& r, int count, std::string_view content, int64_t createdAt,
                                    int64_t step = 0, int kind = 1) {
  // kind defaults to 1, the kind the harvest asks for; the tests pass 7 to make a note of another
  // kind.
  std::string answer = r.Command(R"({"op":"sign","count":)" + std::to_string(count) + R"(,"content":)" +
                                 quoted(content) + R"(,"createdAt":)" + std::to_string(createdAt) +
                                 R"(,"step":)" + std::to_string(step) + R"(,"kind":)" + std::to_string(kind) + "}");
  simdjson::dom::parser p;
  simdjson::dom::array a;
  std::vector<std::string> out;
  // Returns an empty list when the answer does not parse, so callers check the size.
  if (p.parse(answer)["events"].get(a) != simdjson::SUCCESS) return out;
  for (auto e : a) out.push_back(simdjson::minify(e));
  return out;
}

std::string jsonList(const std::vector<std::string>& objects) {
  std::string out = "[";
  // A comma goes before every object except the first, because out holds only "[" until then.
  for (const auto& o : objects) out += (out.size() > 1 ? "," : "") + o;
  return out + "]";
}

void store(TestRelay& r, const std::vector<std::string>& events) {
  std::string answer = r.Command(R"({"op":"store","events":)" + jsonList(events) + "}");
  // The relay's "stored" count must equal the number of events sent.
  ASSERT_EQ(TestRelay::Field(answer, "stored"), std::to_string(events.size())) << answer;
}

// A loopback port where nothing listens.
int deadPort() {
  // Binding with port 0 lets the system choose a free loopback port. The port is read back and the
  // socket closed, so nothing listens on it afterwards.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

class HarvestToolTest : public quorvel::testing::RelaySuite {
 protected:
  void SetUp() override {
    RelaySuite::SetUp();
    // Each test gets a fresh temporary directory made by mkdtemp.
    std::string tmpl = (fs::temp_directory_path() / "quorvel-harvest-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    tool_ = quorvel::testing::BinaryDir() + "/tools/quorvel-model";
    ASSERT_TRUE(fs::exists(tool_)) << tool_;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing during teardown.
    fs::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Runs the tool with `args`; with `interruptAfter`, sends it SIGINT then.
  ToolRun run(const std::vector<std::string>& args, std::chrono::milliseconds interruptAfter = {}) {
    std::vector<std::string> argv = {tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = path("stdout"), err = path("stderr");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Standard input comes from /dev/null. Standard output and error go to files that each run
    // truncates.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> cargv;
    // The pointers refer to argv's strings, which outlive the spawn call.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    ToolRun r;
    int rc = posix_spawn(&pid, tool_.c_str(), &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // If the spawn fails, the returned ToolRun holds only its default values.
    if (rc != 0) return r;
    // With the default zero delay, no signal is sent.
    if (interruptAfter.count() > 0) {
      std::this_thread::sleep_for(interruptAfter);
      kill(pid, SIGINT);
    }
    int raw = 0;
    // Bounded: a tool that hangs is killed after a minute.
    for (int i = 0; i < 600 && waitpid(pid, &raw, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (i == 599) {
        kill(pid, SIGKILL);
        waitpid(pid, &raw, 0);
      }
    }
    // A tool ended by a signal reports status -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = quorvel::testing::Slurp(out);
    r.err = quorvel::testing::Slurp(err);
    return r;
  }

  std::vector<std::string> texts(std::string_view name) {
    // Reads the file back as a corpus. A read error fails the test and yields an empty list.
    auto t = ReadCorpus({path(name)});
    EXPECT_TRUE(t) << t.error().Text();
    return t ? *t : std::vector<std::string>{};
  }

  // Request filters the relay has received; the tests read sent[0] as the first one.
  std::vector<std::string> reqs() { return TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs"); }
  // Connections the relay has taken since it started.
  int64_t connections() { return std::stoll(TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "connections")); }

  std::string dir_, tool_;
};

// Comparing the set's size with the vector's size shows whether any text appears twice.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

TEST_F(HarvestToolTest, KeepsTheWindowAndDropsWhatDoesNotBelong) {
  notes(*relay_, 5, "inside", kT, 10);       // kT, kT-10, ... kT-40
  notes(*relay_, 3, "too old", kT - 1000, 1);
  notes(*relay_, 3, "too new", kT + 1000, 1);
  // A text with a line that is exactly "%" cannot be stored in this format and must be dropped.
  notes(*relay_, 1, "line one\n%\nline two", kT - 5);
  notes(*relay_, 1, "same words", kT - 6);
  notes(*relay_, 1, "same words", kT - 7);   // another author, the same text
  notes(*relay_, 1, " \n ", kT - 8);
  // Sent on every request whatever its filter: a note whose content was
  // altered after signing, one outside the window and one of another kind.
  auto tampered = signEvents(*relay_, 1, "tampered note", kT - 3);
  ASSERT_EQ(tampered.size(), 1u);
  // 13 is the length of "tampered note". Changing a letter after signing leaves a signature that
  // no longer matches the content.
  tampered[0].replace(tampered[0].find("tampered note"), 13, "tampered notE");
  auto late = signEvents(*relay_, 1, "injected late", kT + 500);
  auto reaction = signEvents(*relay_, 1, "+", kT - 2, 0, 7);
  // Injected events are sent with every request whatever its filter, so the tool's own checks have
  // to drop them.
  relay_->Command(R"({"op":"inject","events":)" + jsonList({tampered[0], late[0], reaction[0]}) + "}");

  ToolRun r = run({"harvest", "--allow-private-relays", "--since", std::to_string(kT - 100), "--until",
                   std::to_string(kT), "--page-size", "50", path("notes"), relay_->URL()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Six texts are kept: the five inside the window and one "same words". The second "same words"
  // is a repeat, the blank and % notes are dropped, and the old, new and injected notes do not
  // belong.
  EXPECT_EQ(asSet(texts("notes")),
            (std::set<std::string>{"inside #0", "inside #1", "inside #2", "inside #3", "inside #4", "same words"}));
  EXPECT_EQ(texts("notes").size(), 6u);
  EXPECT_NE(r.out.find("dropped: 1 repeats, 1 with a % line, 1 blank, "), std::string::npos) << r.out;
  // The injected late note lies outside the window, so that count is not zero.
  EXPECT_EQ(r.out.find(" 0 outside the window"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(relay_->URL() + ": 6 notes added"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(", complete\n"), std::string::npos) << r.out;
  auto sent = reqs();
  ASSERT_FALSE(sent.empty());
  // The first filter asks for kind 1 only, with the page size as its limit and the window kT-100
  // to kT.
  EXPECT_NE(sent[0].find(R"({"kinds":[1],"limit":50,"since":1599999900,"until":1600000000})"), std::string::npos)
      << sent[0];
  // Standard error is no terminal here: plain progress lines.
  EXPECT_NE(r.err.find("harvest ["), std::string::npos) << r.err;
}

TEST_F(HarvestToolTest, PagesBackwardsPastThePageSizeAndTheRelaysCap) {
  // Sixty notes, one second apart.
  notes(*relay_, 60, "paged", kT, 1);
  // The relay serves 7 notes per request, whatever the request asks for.
  relay_->Command(R"({"op":"maxLimit","limit":7})");
  ToolRun r = run({"harvest", "--allow-private-relays", "--until", "2020-09-13T12:26:40Z", "--page-size", "20",
                   path("notes"), relay_->URL()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = texts("notes");
  EXPECT_EQ(got.size(), 60u);
  EXPECT_EQ(asSet(got).size(), 60u);
  auto sent = reqs();
  // At 7 notes a reply, 60 notes take at least 9 requests.
  ASSERT_GE(sent.size(), 9u);
  EXPECT_NE(sent[0].find(R"("until":1600000000})"), std::string::npos) << sent[0];
  // Each page starts at the oldest second of the one before (7 notes: 6 older).
  EXPECT_NE(sent[1].find(R"("limit":20,"since":0,"until":1599999994})"), std::string::npos) << sent[1];
  EXPECT_NE(r.out.find(", complete\n"), std::string::npos) << r.out;
}

TEST_F(HarvestToolTest, ASecondFullerThanAPageIsSkippedNotLoopedOn) {
  // Twelve notes share the second kT, more than a page of 5 can hold.
  notes(*relay_, 12, "crowded", kT);
  notes(*relay_, 4, "earlier", kT - 10, 1);
  ToolRun r = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--page-size", "5",
                   path("notes"), relay_->URL()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = asSet(texts("notes"));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(got.contains("earlier #" + std::to_string(i))) << i;
  // 9 = the 4 earlier notes plus one page of 5 from the crowded second, which is then left behind.
  EXPECT_EQ(got.size(), 9u);
  EXPECT_NE(r.err.find("more notes at 2020-09-13T12:26:40Z than one page"), std::string::npos) << r.err;
}

TEST_F(HarvestToolTest, RepeatsAcrossTwoRelaysAreKeptOnce) {
  auto other = TestRelay::Start({});
  ASSERT_NE(other, nullptr);
  // The same 20 signed events are stored on both relays, so each id arrives twice.
  auto shared = signEvents(*relay_, 20, "shared", kT, 1);
  ASSERT_EQ(shared.size(), 20u);
  store(*relay_, shared);
  store(*other, shared);
  notes(*relay_, 3, "only on one", kT - 5, 1);
  notes(*other, 4, "only on the other", kT - 5, 1);
  notes(*other, 1, "shared #3", kT - 30);  // another event, the same text
  ToolRun r = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--page-size", "8",
                   path("notes"), relay_->URL(), other->URL()});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  auto got = texts("notes");
  // 27 = 20 shared + 3 + 4. The 21 repeats are the 20 second copies plus the other "shared #3"
  // event with the same text.
  EXPECT_EQ(got.size(), 27u);
  EXPECT_EQ(asSet(got).size(), 27u);
  EXPECT_NE(r.out.find("dropped: 21 repeats"), std::string::npos) << r.out;
}

TEST_F(HarvestToolTest, ResumesWhereItStopped) {
  notes(*relay_, 40, "resumed", kT, 1);
  // The window given to the first run and to the third.
  const std::vector<std::string> window = {"--since", std::to_string(kT - 1000), "--until", std::to_string(kT)};
  auto args = [&](std::vector<std::string> extra, bool withWindow) {
    std::vector<std::string> a = {"harvest", "--allow-private-relays", "--page-size", "10"};
    if (withWindow) a.insert(a.end(), window.begin(), window.end());
    a.insert(a.end(), extra.begin(), extra.end());
    a.push_back(path("notes"));
    a.push_back(relay_->URL());
    return a;
  };
  // --max-notes 15 stops the run early and leaves a state file to resume from.
  ToolRun first = run(args({"--max-notes", "15"}, true));
  ASSERT_EQ(first.status, 0) << first.err << first.out;
  EXPECT_NE(first.out.find("stopped: --max-notes reached"), std::string::npos) << first.out;
  EXPECT_EQ(texts("notes").size(), 15u);
  EXPECT_TRUE(fs::exists(path("notes.harvest-state")));
  // A crash in the middle of a write leaves half a record behind.
  std::ofstream(path("notes"), std::ios::app) << "half a no";
  const size_t before = reqs().size();

  // Another window is refused rather than mixed in.
  ToolRun other = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT - 1), path("notes"),
                       relay_->URL()});
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("holds the harvest of 2020-09-13T12:10:00Z to 2020-09-13T12:26:40Z"), std::string::npos)
      << other.err;

  // Without window flags the state file's window holds.
  ToolRun second = run(args({}, false));
  ASSERT_EQ(second.status, 0) << second.err << second.out;
  auto got = texts("notes");
  EXPECT_EQ(got.size(), 40u);
  EXPECT_EQ(asSet(got).size(), 40u);
  EXPECT_FALSE(asSet(got).contains("half a no"));
  // It went on from the last whole page (notes kT..kT-9), not from the top.
  auto sent = reqs();
  ASSERT_GT(sent.size(), before);
  // kT-9 = 1599999991, the oldest second of the last whole page of 10. It is asked again,
  // following the paging rule.
  EXPECT_NE(sent[before].find(R"("until":1599999991})"), std::string::npos) << sent[before];

  // Done is done: a third run asks nothing.
  ToolRun third = run(args({}, true));
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find(": 0 notes added, 0 pages"), std::string::npos) << third.out;
  EXPECT_NE(third.out.find(", complete\n"), std::string::npos) << third.out;
  EXPECT_EQ(reqs().size(), sent.size());
}

TEST_F(HarvestToolTest, StopsAtTheByteAndTimeLimits) {
  // "bytes #0" through "bytes #9" plus "\n%\n" take 11 bytes each, and "bytes #10" on take 12.
  notes(*relay_, 20, "bytes", kT, 1);  // "bytes #i": records of 11 and 12 bytes
  ToolRun bytes = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--max-bytes", "50",
                       path("bytes"), relay_->URL()});
  ASSERT_EQ(bytes.status, 0) << bytes.err << bytes.out;
  EXPECT_NE(bytes.out.find("stopped: --max-bytes reached"), std::string::npos) << bytes.out;
  // Four 11-byte records make 44 bytes; a fifth would pass the limit of 50.
  EXPECT_EQ(texts("bytes").size(), 4u);
  EXPECT_EQ(quorvel::testing::Slurp(path("bytes")).size(), 44u);

  // A silent relay never answers. The one-minute request timeout is far longer than --max-time, so
  // only the time limit can end this run.
  relay_->Command(R"({"op":"mode","silent":true})");
  const auto start = std::chrono::steady_clock::now();
  ToolRun time = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--max-time", "1s",
                      "--request-timeout", "1m", path("time"), relay_->URL()});
  // Finishing well under 20 s shows that --max-time, not the request timeout, ended the run.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(time.status, 0) << time.err << time.out;
  EXPECT_NE(time.out.find("stopped: --max-time reached"), std::string::npos) << time.out;
  EXPECT_NE(time.out.find(", not complete (run again to go on)"), std::string::npos) << time.out;
}

TEST_F(HarvestToolTest, InterruptLeavesAFileToGoOnFrom) {
  notes(*relay_, 30, "patient", kT, 1);
  relay_->Command(R"({"op":"mode","silent":true})");
  const auto start = std::chrono::steady_clock::now();
  // SIGINT is sent 1.5 s in, while the silent relay holds the request open.
  ToolRun r = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--request-timeout", "1m",
                   path("notes"), relay_->URL()},
                  std::chrono::milliseconds(1500));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find("stopped: interrupted"), std::string::npos) << r.out;
  const std::string file = quorvel::testing::Slurp(path("notes"));
  // Either nothing was written or the file ends on a whole record.
  EXPECT_TRUE(file.empty() || file.ends_with("\n%\n")) << file;
  relay_->Command(R"({"op":"mode","silent":false})");
  // With the relay answering again and no window flags, the run resumes from the state and
  // collects all 30.
  ToolRun again = run({"harvest", "--allow-private-relays", path("notes"), relay_->URL()});
  ASSERT_EQ(again.status, 0) << again.err << again.out;
  EXPECT_EQ(texts("notes").size(), 30u);
}

TEST_F(HarvestToolTest, ARelayThatRefusesOrStallsIsReportedAndTheOtherHarvested) {
  auto bad = TestRelay::Start({});
  ASSERT_NE(bad, nullptr);
  notes(*relay_, 5, "good relay", kT, 1);
  notes(*bad, 5, "bad relay", kT, 1);
  struct Case {
    const char* label;
    // For the refused-connection case, badURL is replaced by a port where nothing listens.
    const char* mode;  // a mode command for the bad relay; null: nothing listens
    const char* error;
  };
  const Case cases[] = {
      {"closed", R"({"op":"mode","closed":true})", "error: subscription harvest-1 closed by relay: blocked: not today"},
      {"notice", R"({"op":"mode","noticeReq":true})",
       "error: refused the request: blocked: harvesting is not welcome here"},
      {"stall", R"({"op":"mode","silent":true})", "error: no end of stored events within 2s"},
      {"refused", nullptr, "error: dial ws://127.0.0.1:"},
  };
  for (const Case& c : cases) {
    // The bad relay is reset and refilled before each case, so each starts from the same 5 notes.
    bad->Command(R"({"op":"reset"})");
    notes(*bad, 5, "bad relay", kT, 1);
    std::string badURL = bad->URL();
    if (c.mode) {
      bad->Command(c.mode);
    } else {
      badURL = "ws://127.0.0.1:" + std::to_string(deadPort());
    }
    const std::string file = path(std::string("notes-") + c.label);
    ToolRun r = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), "--request-timeout", "2s",
                     file, badURL, relay_->URL()});
    // One relay failing still exits 0 as long as another relay answered.
    ASSERT_EQ(r.status, 0) << c.label << "\n" << r.err << r.out;
    EXPECT_EQ(texts(std::string("notes-") + c.label).size(), 5u) << c.label;
    // The failing relay's summary line reports no notes, the window end reached, and the case's
    // error.
    EXPECT_NE(r.out.find(badURL + ": 0 notes added, 0 pages, reached 2020-09-13T12:26:40Z, " + c.error),
              std::string::npos)
        << c.label << "\n" << r.out;
    EXPECT_NE(r.out.find(relay_->URL() + ": 5 notes added"), std::string::npos) << c.label << "\n" << r.out;
    // The trouble is told as it happens, too.
    EXPECT_NE(r.err.find("harvest " + badURL + ": "), std::string::npos) << c.label << "\n" << r.err;
    if (c.mode == nullptr) {
      EXPECT_NE(r.out.find("Connection refused"), std::string::npos) << r.out;
    }
  }
  // With no relay that answers, the command fails.
  bad->Command(R"({"op":"mode","closed":true})");
  // With its only relay closing the subscription, the command fails with status 1.
  ToolRun alone = run({"harvest", "--allow-private-relays", "--request-timeout", "2s", path("alone"), bad->URL()});
  EXPECT_EQ(alone.status, 1) << alone.out;
  EXPECT_NE(alone.err.find("harvest: no relay answered: " + bad->URL() + ": subscription harvest-1 closed by relay"),
            std::string::npos)
      << alone.err;
}

TEST_F(HarvestToolTest, LoopbackAndPrivateRelaysNeedTheFlag) {
  notes(*relay_, 3, "private", kT, 1);
  const std::string port = std::to_string(relay_->Port());
  const int64_t before = connections();
  // Loopback, name-based localhost, private IPv4 and IPv6 loopback addresses are all refused
  // without the flag.
  for (const std::string& url : {"ws://127.0.0.1:" + port, "ws://localhost:" + port, "ws://10.1.2.3:" + port,
                                 "ws://[::1]:" + port, "ws://192.168.0.10:" + port}) {
    ToolRun r = run({"harvest", "--until", std::to_string(kT), path("notes"), url});
    EXPECT_EQ(r.status, 1) << url << "\n" << r.out;
    EXPECT_NE(r.err.find("refused relay URL"), std::string::npos) << url << "\n" << r.err;
    EXPECT_NE(r.err.find("--allow-private-relays"), std::string::npos) << url << "\n" << r.err;
  }
  // The relay's connection count is unchanged, so each refusal came before any connection.
  EXPECT_EQ(connections(), before);
  // Nothing was written to the notes file.
  EXPECT_EQ(quorvel::testing::Slurp(path("notes")), "");
  ToolRun allowed = run({"harvest", "--allow-private-relays", "--until", std::to_string(kT), path("notes"),
                         "ws://127.0.0.1:" + port});
  ASSERT_EQ(allowed.status, 0) << allowed.err;
  EXPECT_EQ(texts("notes").size(), 3u);
}

TEST_F(HarvestToolTest, BadArgumentsAreRefusedBeforeAnyConnection) {
  const int64_t before = connections();
  // In order: no relay URL, an unparsable --since, an unparsable --max-time, a page size of 251,
  // --max-notes 0, and --since later than --until.
  const std::vector<std::vector<std::string>> cases = {
      {"harvest", path("notes")},
      {"harvest", "--since", "yesterday", path("notes"), relay_->URL()},
      {"harvest", "--max-time", "soon", path("notes"), relay_->URL()},
      {"harvest", "--page-size", "251", path("notes"), relay_->URL()},
      {"harvest", "--max-notes", "0", path("notes"), relay_->URL()},
      {"harvest", "--since", "2022-12-01", "--until", "2022-11-30", path("notes"), relay_->URL()},
  };
  for (const auto& args : cases) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1) << args[1] << "\n" << r.out;
    EXPECT_NE(r.err.find("quorvel-model: harvest: "), std::string::npos) << r.err;
  }
  // No case made a connection, so the arguments are checked before any relay is dialled.
  EXPECT_EQ(connections(), before);
  ToolRun help = run({"harvest", "--help"});
  EXPECT_EQ(help.status, 0);
  // The help text states the rule that drops notes containing a "%" line.
  EXPECT_NE(help.out.find("notes with a line that is exactly \"%\""), std::string::npos) << help.out;
}

}  // namespace
}  // namespace quorvel::train
