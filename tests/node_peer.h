// A node script under tests/peers/ run as a child process: it prints one JSON
// line once it listens, then answers each JSON command line on its standard
// input with one line. The child ends when its standard input closes, so it
// never outlives the test program; the destructor also waits for it, at most
// a few seconds, and kills it after that.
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

#include "test_paths.h"

extern char** environ;

namespace quorvel::testing {

class NodePeer {
 public:
  // Starts `node tests/peers/<script> args...`; nullptr when it cannot start.
  static std::unique_ptr<NodePeer> Start(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"node", SourceDir() + "/tests/peers/" + script};
    argv.insert(argv.end(), args.begin(), args.end());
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
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, "node", &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      close(in[1]);
      close(out[0]);
      return nullptr;
    }
    return std::unique_ptr<NodePeer>(new NodePeer(pid, in[1], out[0]));
  }

  ~NodePeer() {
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

  // Sends one command and returns its answer line ("" after 30 s without one).
  std::string Command(const std::string& json) {
    std::string line = json + "\n";
    size_t off = 0;
    while (off < line.size()) {
      ssize_t n = write(toChild_, line.data() + off, line.size() - off);
      if (n <= 0) return "";
      off += static_cast<size_t>(n);
    }
    return ReadLine(std::chrono::seconds(30)).value_or("");
  }

  // The next line the child prints, or nothing after `limit` or at its end.
  std::optional<std::string> ReadLine(std::chrono::seconds limit) {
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

 private:
  NodePeer(pid_t pid, int toChild, int fromChild) : pid_(pid), toChild_(toChild), fromChild_(fromChild) {}

  pid_t pid_;
  int toChild_, fromChild_;
  std::string buf_;
};

}  // namespace quorvel::testing
