// Runs the real executable: exit statuses, the usage text and the interrupt.
#include "service/startup/startup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "service/offline_sandbox.h"
#include "service/service_process.h"
#include "service/test_store.h"
#include "test_paths.h"

extern char** environ;

namespace quorvel::service {
namespace {

std::string executable() { return testing::BinaryDir() + "/src/service/quorvel"; }

struct Outcome {
  int status = -1;
  std::string err;
};

// Runs the service with `args` to its exit (runs that end on their own: help,
// bad flags, fatal start-up errors).
Outcome runService(std::vector<std::string> args) {
  int pipefd[2];
  EXPECT_EQ(pipe(pipefd), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  // The service uploads itself at start-up: keep it off the public network.
  testing::OfflineSandbox sandbox;
  std::vector<std::string> words = sandbox.Wrapper();
  words.push_back(executable());
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(pipefd[1]);
  Outcome out;
  char buf[4096];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.err.append(buf, n);
  close(pipefd[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  out.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return out;
}

TEST(StartupTest, HelpAndBadFlagsExitStatuses) {
  auto help = runService({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err.rfind("Usage of quorvel:", 0), 0u) << help.err;

  auto undefined = runService({"-nope"});
  EXPECT_EQ(undefined.status, 2);
  EXPECT_EQ(undefined.err.rfind("flag provided but not defined: -nope\nUsage of quorvel:", 0), 0u) << undefined.err;

  auto bad = runService({"-workers", "many"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("invalid value \"many\" for flag -workers: parse error\n", 0), 0u) << bad.err;

  auto scoring = runService({"-scoring", "vibes"});
  EXPECT_EQ(scoring.status, 2);
  EXPECT_EQ(scoring.err.rfind("invalid value \"vibes\" for flag -scoring: want chain or evidence\nUsage of quorvel:", 0),
            0u)
      << scoring.err;
}

// A word lattice of two linked sites.
const std::string kWordDoc =
    R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "neighbors": [1]}, )"
    R"({"id": 1, "constraints": ["space"], "neighbors": [0]}]})";

// Lines of `log` with their time prefix removed.
std::vector<std::string> messages(const std::string& log) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    out.push_back(line.size() > 20 ? line.substr(20) : line);  // "2025/03/07 14:05:09 "
    start = end + 1;
  }
  return out;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& want) {
  return std::find(lines.begin(), lines.end(), want) != lines.end();
}

TEST(StartupTest, StartsInOrderAndShutsDownOnInterrupt) {
  testing::TestStores stores("quorvel_startup");
  std::string store = stores.Make({kWordDoc});
  // Nothing listens on port 1 of 127.0.0.2: the watch loop keeps reconnecting
  // until the interrupt. The interrupt goes out once the watch has started,
  // never after a fixed time: a loaded machine (or a sanitizer build) may take
  // seconds to get there, and an interrupt before the service handles it
  // kills the process instead of stopping it in order.
  testing::ServiceProcess service({"-memory", store, "-passes", "1", "-window", "20", "-watch", "ws://127.0.0.2:1"});
  ASSERT_TRUE(service.Started());
  ASSERT_NE(service.WaitFor("watching ws://127.0.0.2:1 for kind-1 + kind-10002 events", std::chrono::seconds(60)),
            std::string::npos)
      << service.Log();
  service.Interrupt();
  Outcome run;
  run.status = service.Wait(std::chrono::seconds(20));
  run.err = service.Log();
  EXPECT_EQ(run.status, 0) << run.err;
  auto lines = messages(run.err);
  ASSERT_GE(lines.size(), 5u) << run.err;
  EXPECT_EQ(lines[0], "loading 1-pass lattice chain from " + store);
  EXPECT_EQ(lines[1], "lattices loaded (1 passes, 20 token window)");
  EXPECT_EQ(lines[2], "relay pool seeded with 11 relays");
  EXPECT_EQ(lines[3], "uploading quorvel binary to blossom servers...");
  // The upload run ends with its summary before the watch starts.
  auto watching = std::find(lines.begin(), lines.end(), "watching ws://127.0.0.2:1 for kind-1 + kind-10002 events");
  ASSERT_NE(watching, lines.end()) << run.err;
  EXPECT_EQ((watching - 1)->rfind("blossom upload: ", 0), 0u) << run.err;
  EXPECT_EQ(lines.back(), "shutdown complete") << run.err;
}

TEST(StartupTest, LoadingFailuresAreFatal) {
  struct Case {
    std::vector<std::string> args;
    std::string fatal;
  };
  testing::TestStores stores("quorvel_startup");
  std::string empty = stores.Make({});
  std::string one = stores.Make({kWordDoc});
  Case cases[] = {
      {{"-memory", empty}, "init detector: load word mindsicle: Key not found"},
      {{"-memory", one, "-passes", "2"}, "init detector: load event mindsicle gen 2: Key not found"},
      {{"-memory", one, "-passes", "1", "-troll-memory", empty},
       "init troll detector: load troll word mindsicle: Key not found"},
      {{"-memory", one, "-passes", "1", "-scoring", "evidence"},
       "init detector: load evidence model: " + one + " holds no evidence model (make one with: quorvel-model "
       "evidence train " + one + " --human PATH... --machine PATH...)"},
  };
  for (const auto& c : cases) {
    auto run = runService(c.args);
    EXPECT_EQ(run.status, 1) << c.fatal;
    auto lines = messages(run.err);
    EXPECT_TRUE(hasLine(lines, c.fatal)) << run.err;
    EXPECT_FALSE(hasLine(lines, "shutdown complete")) << run.err;
  }
}

// A machine without a trust store: every TLS connection would fail, so the
// start-up does, saying why.
TEST(StartupTest, EmptyTrustStoreIsFatal) {
  testing::TestStores stores("quorvel_startup");
  std::string one = stores.Make({kWordDoc});
  setenv("SSL_CERT_FILE", "/nonexistent/ca.pem", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  auto run = runService({"-memory", one, "-passes", "1"});
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(hasLine(messages(run.err), "load trust store: no certificate authority found")) << run.err;
}

}  // namespace
}  // namespace quorvel::service
