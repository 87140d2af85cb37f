// Progress on standard error while a long job runs: on a terminal, one bar
// redrawn in place (texts and tokens done, rate, time left); otherwise a plain
// line at most every few seconds, so logs stay short.
//
// Thread safety: one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace quorvel::train {

class Progress {
 public:
  // `fd` is where lines go (2: standard error); `label` heads each line.
  Progress(int fd, std::string label, int64_t totalTexts, int64_t totalTokens);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Counts work done and redraws when due.
  void Add(int64_t texts, int64_t tokens);
  // Adds work that became known later (the total may start at 0).
  void AddTotal(int64_t texts, int64_t tokens);
  // Names what is counted, for jobs that count other things than texts and
  // tokens: `texts`, `tokens` and the rate's unit ("tok/s" by default).
  void Units(std::string texts, std::string tokens, std::string rate);
  // Changes what is being done (shown beside the bar).
  void Stage(std::string stage);
  // Draws the final state and ends the line.
  void Finish();

  // The text of one progress line at the current counts (no line break).
  std::string Line() const;

 private:
  void draw(bool force);

  int fd_;
  bool terminal_;
  bool finished_ = false;
  std::string label_, stage_;
  std::string textsName_ = "texts", tokensName_ = "tokens", rateName_ = "tok/s";
  int64_t totalTexts_, totalTokens_;
  int64_t texts_ = 0, tokens_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace quorvel::train
