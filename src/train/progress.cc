/*
 * Tracks counts of texts and tokens against totals and writes a throttled status line to a file
 * descriptor. Add and Stage call draw, which rewrites the line in place on a terminal at most
 * every 100 ms and otherwise appends a line at most every 5 s. Line computes the percentage, bar,
 * counts, rate and time left. Finish, also run by the destructor, writes the last line once and
 * stops any further drawing.
 */
#include "train/progress.h"

#include <unistd.h>

#include <algorithm>

#include "base/format.h"

namespace quorvel::train {
namespace {

using Clock = std::chrono::steady_clock;

std::string duration(double seconds) {
  // Rounds to whole seconds, so 125.4 reads "2m05s".
  auto s = static_cast<int64_t>(seconds + 0.5);
  if (s >= 60) return base::Format("%dm%02ds", s / 60, s % 60);
  return base::Format("%ds", s);
}

std::string count(int64_t n) {
  // Truncates to keep columns short: 12345 reads "12k" and 23456789 reads "23M".
  if (n >= 10'000'000) return base::Format("%dM", n / 1'000'000);
  if (n >= 10'000) return base::Format("%dk", n / 1000);
  return base::Format("%d", n);
}

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  // Loops because write may take only part of the string.
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return;  // progress is best effort
    off += static_cast<size_t>(n);
  }
}

}  // namespace

// lastDraw_ starts at start_, so the first unforced draw waits one full interval.
Progress::Progress(int fd, std::string label, int64_t totalTexts, int64_t totalTokens)
    : fd_(fd),
      terminal_(::isatty(fd) == 1),
      label_(std::move(label)),
      totalTexts_(totalTexts),
      totalTokens_(totalTokens),
      start_(Clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() { Finish(); }

void Progress::Add(int64_t texts, int64_t tokens) {
  texts_ += texts;
  tokens_ += tokens;
  draw(false);
}

void Progress::AddTotal(int64_t texts, int64_t tokens) {
  totalTexts_ += texts;
  totalTokens_ += tokens;
}

void Progress::Units(std::string texts, std::string tokens, std::string rate) {
  textsName_ = std::move(texts);
  tokensName_ = std::move(tokens);
  rateName_ = std::move(rate);
}

void Progress::Stage(std::string stage) {
  stage_ = std::move(stage);
  // The redraw is forced only on a terminal; elsewhere the new stage shows on the next throttled
  // line.
  draw(terminal_);
}

std::string Progress::Line() const {
  double elapsed = std::chrono::duration<double>(Clock::now() - start_).count();
  // Completion is measured by tokens alone, capped at 1, and is 0 while the token total is
  // unknown.
  double done = totalTokens_ > 0 ? std::min(1.0, static_cast<double>(tokens_) / static_cast<double>(totalTokens_)) : 0;
  double rate = elapsed > 0 ? static_cast<double>(tokens_) / elapsed : 0;
  // Time left extrapolates the elapsed time: 30 s at 25% done gives 30*0.75/0.25 = 90 s, shown as
  // "1m30s".
  std::string left = done > 0 && done < 1 ? duration(elapsed * (1 - done) / done) : "-";
  constexpr int kWidth = 24;
  auto filled = static_cast<int>(done * kWidth);
  // Appended piece by piece: GCC 12 reports a false -Wrestrict overlap for
  // string concatenations that start with a literal.
  std::string bar = "[";
  bar.append(static_cast<size_t>(filled), '#').append(static_cast<size_t>(kWidth - filled), ' ').append("]");
  std::string line = base::Format("%s %s %3d%% %s %s/%s %s %s/%s %s %s left %s", label_, bar,
                                  static_cast<int>(done * 100), textsName_, count(texts_), count(totalTexts_),
                                  tokensName_, count(tokens_), count(totalTokens_),
                                  count(static_cast<int64_t>(rate)), rateName_, left);
  if (!stage_.empty()) line.append(" (").append(stage_).append(")");
  return line;
}

void Progress::draw(bool force) {
  if (finished_) return;
  auto now = Clock::now();
  auto every = terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(5000);
  if (!force && now - lastDraw_ < every) return;
  lastDraw_ = now;
  // "\r" and clear-to-end keep the bar on one line on a terminal.
  writeAll(fd_, terminal_ ? "\r" + Line() + "\x1b[K" : Line() + "\n");
}

void Progress::Finish() {
  if (finished_) return;
  writeAll(fd_, terminal_ ? "\r" + Line() + "\x1b[K\n" : Line() + "\n");
  finished_ = true;
}

}  // namespace quorvel::train
