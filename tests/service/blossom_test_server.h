// The loopback Blossom server of tests/peers/blossom_server.mjs, run as a
// child process with one listener per behaviour and asked through its
// standard input for what it received. The child ends when its standard input
// closes, so it never outlives the test program; the destructor also waits
// for it, at most a few seconds, and kills it after that.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <simdjson.h>

#include "test_paths.h"

extern char** environ;

namespace quorvel::testing {

class BlossomServer {
 public:
  struct Options {
    std::vector<std::string> behaviours;  // one listener each, see the script
    std::string certFile{}, keyFile{};    // TLS when set
    int delayMs = 2000;                   // how long "slow" waits
    std::string host = "127.0.0.1";       // the address every listener binds
  };

  // Starts the server and waits (at most 20 s) until it listens; nullptr on failure.
  static std::unique_ptr<BlossomServer> Start(const Options& opt) {
    std::vector<std::string> args = {"node", SourceDir() + "/tests/peers/blossom_server.mjs", "--delay-ms",
                                     std::to_string(opt.delayMs), "--host", opt.host};
    for (const auto& b : opt.behaviours) args.insert(args.end(), {"--listen", b});
    if (!opt.certFile.empty()) args.insert(args.end(), {"--tls-cert", opt.certFile, "--tls-key", opt.keyFile});
    int in[2], out[2];
    if (pipe(in) != 0) return nullptr;
    if (pipe(out) != 0) {
      close(in[0]);
      close(in[1]);
      return nullptr;
    }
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
    auto server = std::unique_ptr<BlossomServer>(new BlossomServer(pid, in[1], out[0]));
    auto line = server->readLine(std::chrono::seconds(20));
    if (!line) return nullptr;
    simdjson::dom::parser p;
    simdjson::dom::array ports;
    if (p.parse(*line)["ports"].get(ports) != simdjson::SUCCESS) return nullptr;
    std::string scheme = opt.certFile.empty() ? "http://" : "https://";
    for (auto port : ports) server->bases_.push_back(scheme + opt.host + ":" + std::to_string(int64_t(port)));
    if (server->bases_.size() != opt.behaviours.size()) return nullptr;
    return server;
  }

  ~BlossomServer() {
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

  // The base URL of the i-th listener ("http://127.0.0.1:<port>").
  const std::string& Base(size_t i) const { return bases_.at(i); }

  // The uploads received so far, as the JSON text of a list of records.
  std::string Log() { return command(R"({"op":"log"})"); }
  void Reset() { command(R"({"op":"reset"})"); }

 private:
  BlossomServer(pid_t pid, int toChild, int fromChild) : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}

  std::string command(const std::string& json) {
    std::string line = json + "\n";
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = write(toChild_, line.data() + off, line.size() - off);
      if (n <= 0) return "";
      off += static_cast<size_t>(n);
    }
    return readLine(std::chrono::seconds(30)).value_or("");
  }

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
  std::vector<std::string> bases_;
  std::string buf_;
};

}  // namespace quorvel::testing
