// The loopback NIP-01 relay of tests/peers/nostr_relay.mjs, run as a child
// process and steered through its standard input (see the script for the
// commands). The child ends when its standard input closes, so it never
// outlives the test program; the destructor also waits for it, at most a few
// seconds, and kills it after that.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

extern char** environ;

namespace quorvel::testing {

class TestRelay {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string certFile{}, keyFile{};
  };

  // Starts the relay and waits (at most 20 s) until it listens; nullptr on failure.
  static std::unique_ptr<TestRelay> Start(const Options& opt) {
    const char* src = std::getenv("QUORVEL_SOURCE_DIR");
    std::string script = std::string(src ? src : ".") + "/tests/peers/nostr_relay.mjs";
    std::vector<std::string> args = {"node", script, "--host", opt.host, "--port", std::to_string(opt.port)};
    if (!opt.certFile.empty()) {
      args.insert(args.end(), {"--tls-cert", opt.certFile, "--tls-key", opt.keyFile});
    }
    int in[2], out[2];
    if (pipe(in) != 0) return nullptr;
    if (pipe(out) != 0) return nullptr;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, "node", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      return nullptr;
    }
    auto relay = std::unique_ptr<TestRelay>(new TestRelay(pid, in[1], out[0]));
    auto line = relay->readLine(std::chrono::seconds(20));
    if (!line) return nullptr;
    simdjson::dom::parser p;
    int64_t port;
    if (p.parse(*line)["port"].get(port) != simdjson::SUCCESS) return nullptr;
    relay->port_ = static_cast<int>(port);
    relay->host_ = opt.host;
    relay->tls_ = !opt.certFile.empty();
    return relay;
  }

  ~TestRelay() {
    close(toChild_);
    for (int i = 0; i < 100; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        close(fromChild_);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(fromChild_);
  }

  int Port() const { return port_; }
  std::string URL() const { return std::string(tls_ ? "wss://" : "ws://") + host_ + ":" + std::to_string(port_); }

  // Sends one command and returns its answer line ("" after 30 s without one).
  std::string Command(const std::string& json) {
    std::string line = json + "\n";
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = write(toChild_, line.data() + off, line.size() - off);
      if (n <= 0) return "";
      off += static_cast<size_t>(n);
    }
    return readLine(std::chrono::seconds(30)).value_or("");
  }

  // The answer's field `key` as raw JSON text ("" when absent).
  static std::string Field(const std::string& answer, const char* key) {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(answer)[key].get(e) != simdjson::SUCCESS) return "";
    return simdjson::minify(e);
  }
  // The answer's field `key`, a list of strings.
  static std::vector<std::string> Strings(const std::string& answer, const char* key) {
    simdjson::dom::parser p;
    simdjson::dom::array a;
    std::vector<std::string> out;
    if (p.parse(answer)[key].get(a) != simdjson::SUCCESS) return out;
    for (auto e : a) {
      std::string_view s;
      if (e.get(s) == simdjson::SUCCESS) out.emplace_back(s);
    }
    return out;
  }

 private:
  TestRelay(pid_t pid, int toChild, int fromChild) : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}

  std::optional<std::string> readLine(std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = buf_.find('\n'); nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd pfd{fromChild_, POLLIN, 0};
      if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[65536];
      ssize_t n = read(fromChild_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

  pid_t pid_;
  int toChild_, fromChild_;
  int port_ = 0;
  std::string host_;
  bool tls_ = false;
  std::string buf_;
};

// A test suite that shares one relay process between its tests; each test
// starts from a reset relay.
class RelaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = TestRelay::Start({}).release(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(relay_, nullptr) << "the test relay did not start (node and tests/peers/node_modules needed)";
    ASSERT_NE(relay_->Command(R"({"op":"reset"})"), "");
  }
  static inline TestRelay* relay_ = nullptr;
};

}  // namespace quorvel::testing
