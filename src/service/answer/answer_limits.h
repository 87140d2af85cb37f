// How many answers go out: at most `perAsker` per asker and `overall` in
// all within any `window` (2, 20 and a minute by default). A request over
// either is dropped, not queued.
//
// Memory is bounded: the overall limit keeps at most `overall` times, and
// an asker is remembered only while one of their answers is inside the
// window, so at most `overall` askers are. The clock is the caller's.
//
// Thread safety: every member is safe from any thread (one mutex).
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::service {

struct AnswerRates {
  size_t perAsker = 2;
  size_t overall = 20;
  std::chrono::steady_clock::duration window = std::chrono::minutes(1);
};

class AnswerLimits {
 public:
  explicit AnswerLimits(AnswerRates rates) : rates_(rates) {}
  // True (and counted) when an answer to `asker` at `now` is within both
  // limits.
  bool Allow(std::string_view asker, std::chrono::steady_clock::time_point now);
  // Askers remembered now (for tests of the bound).
  size_t Askers() const;

 private:
  void forget(std::chrono::steady_clock::time_point now);

  const AnswerRates rates_;
  mutable std::mutex mu_;
  // Every answer inside the window, oldest first, with its asker.
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> recent_;
  std::unordered_map<std::string, size_t> perAsker_;  // answers inside the window
};

}  // namespace quorvel::service
