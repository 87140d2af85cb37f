/*
 * Keeps a sliding window of granted answers. Each Allow first drops the entries that are older
 * than the window and lowers their askers' counts, then checks the overall cap and the per-asker
 * cap before recording the new answer.
 */
#include "service/answer/answer_limits.h"

namespace quorvel::service {

void AnswerLimits::forget(std::chrono::steady_clock::time_point now) {
  while (!recent_.empty() && now - recent_.front().first >= rates_.window) {
    auto it = perAsker_.find(recent_.front().second);
    // An asker whose count reaches zero is erased, so perAsker_ never holds more keys than recent_
    // holds entries.
    if (it != perAsker_.end() && --it->second == 0) perAsker_.erase(it);
    recent_.pop_front();
  }
}

bool AnswerLimits::Allow(std::string_view asker, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  forget(now);
  if (recent_.size() >= rates_.overall) return false;
  std::string key(asker);
  auto it = perAsker_.find(key);
  if (it != perAsker_.end() && it->second >= rates_.perAsker) return false;
  ++perAsker_[key];
  recent_.emplace_back(now, std::move(key));
  return true;
}

size_t AnswerLimits::Askers() const {
  std::lock_guard lock(mu_);
  return perAsker_.size();
}

}  // namespace quorvel::service
