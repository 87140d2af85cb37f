// The run-wide cancellation signal. It fires once (on the first interrupt, or
// when a caller fires it) and stays fired. Threads observe it through a
// std::stop_token; coroutines register a callback (OnFire) that cancels their
// Asio operations on their own executor.
//
// Thread safety: every member is safe from any thread. Callbacks run on the
// thread that fires the signal (or at once, on the registering thread, when it
// has already fired), so they must only post work, never block.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>

namespace quorvel::base {

class RunSignal {
 public:
  RunSignal() = default;
  RunSignal(const RunSignal&) = delete;
  RunSignal& operator=(const RunSignal&) = delete;

  void Fire() { source_.request_stop(); }
  bool Fired() const { return source_.stop_requested(); }
  std::stop_token Token() const { return source_.get_token(); }

  // Blocks the calling thread until the signal fires.
  void Wait() const {
    std::unique_lock lock(waitMu_);
    waitCv_.wait(lock, source_.get_token(), [] { return false; });
  }

  // Runs `callback` when the signal fires, for as long as the returned handle lives.
  using Registration = std::unique_ptr<std::stop_callback<std::function<void()>>>;
  Registration OnFire(std::function<void()> callback) const {
    return std::make_unique<std::stop_callback<std::function<void()>>>(source_.get_token(), std::move(callback));
  }

 private:
  std::stop_source source_;
  mutable std::mutex waitMu_;
  mutable std::condition_variable_any waitCv_;
};

// Error texts of a fired signal and of an expired time limit.
inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "context deadline exceeded";

}  // namespace quorvel::base
