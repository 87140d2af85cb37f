// The quorvel executable as a child process for end-to-end tests: its log
// (standard error) is read as it is written, so a test can wait for a line
// before it acts. The destructor interrupts the child if it still runs and
// kills it if it does not end within a few seconds.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/offline_sandbox.h"
#include "test_paths.h"

extern char** environ;

namespace quorvel::testing {

class ServiceProcess {
 public:
  // Runs the executable with `args`. A non-empty `wrapper` is a command that
  // runs it in turn: the wrapper's words come first, then the executable's
  // path and `args` (for example a private mount namespace). Without one the
  // executable runs in an offline sandbox (offline_sandbox.h), so that its
  // own uploads and publications never leave this machine.
  explicit ServiceProcess(std::vector<std::string> args, std::vector<std::string> wrapper = {}) {
    if (wrapper.empty()) {
      sandbox_ = std::make_unique<OfflineSandbox>();
      wrapper = sandbox_->Wrapper();
    }
    std::string exe = BinaryDir() + "/src/service/quorvel";
    int err[2];
    if (pipe(err) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char*> argv;
    for (auto& w : wrapper) argv.push_back(w.data());
    argv.push_back(exe.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(err[1]);
    fromChild_ = err[0];
  }

  ~ServiceProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGINT);
      if (Wait(std::chrono::seconds(10)) < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
    }
    if (fromChild_ >= 0) close(fromChild_);
  }

  bool Started() const { return pid_ > 0; }
  // The child's process id (the executable's once the wrapper has exec'd it).
  pid_t Pid() const { return pid_; }
  void Interrupt() { kill(pid_, SIGINT); }

  // Waits until the log holds a line containing `text` after position `from`
  // (a previous result), returning the position after that line, or npos on
  // time-out or exit.
  size_t WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20),
                 size_t from = 0) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (size_t at = log_.find(text, from); at != std::string::npos) {
        size_t end = log_.find('\n', at);
        if (end != std::string::npos) return end + 1;
      }
      if (!readSome(deadline)) return std::string::npos;
    }
  }

  // Waits for the exit (at most `limit`) and returns the exit status, or -1.
  int Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (readSome(deadline)) {
    }
    for (;;) {
      int ws;
      if (waitpid(pid_, &ws, WNOHANG) == pid_) {
        status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const std::string& Log() const { return log_; }

 private:
  // Reads what the child wrote; false at end of file or the deadline.
  bool readSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || fromChild_ < 0) return false;
    pollfd pfd{fromChild_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::chrono::steady_clock::now() < deadline;
    char chunk[8192];
    ssize_t n = read(fromChild_, chunk, sizeof chunk);
    if (n <= 0) return false;
    log_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::unique_ptr<OfflineSandbox> sandbox_;
  pid_t pid_ = -1;
  int fromChild_ = -1;
  int status_ = -1;
  std::string log_;
};

}  // namespace quorvel::testing
