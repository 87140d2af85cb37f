/*
 * Join spends free slots on a line until it wants no more; each slot given back goes to the
 * waiting lines in turn.
 */
#include "service/publish/connection_budget.h"

namespace quorvel::service {

void ConnectionBudget::Join(std::shared_ptr<Line> line) {
  while (free_ > 0) {
    --free_;
    if (!line->startNext()) return;
  }
  lines_.push_back(std::move(line));
}

void ConnectionBudget::Leave(const std::shared_ptr<Line>& line) { lines_.remove(line); }

void ConnectionBudget::Release() {
  if (lines_.empty()) {
    ++free_;
    return;
  }
  auto line = std::move(lines_.front());
  lines_.pop_front();
  // A line that still waits goes to the back, so lines alternate, one relay per slot.
  if (line->startNext()) lines_.push_back(std::move(line));
}

}  // namespace quorvel::service
