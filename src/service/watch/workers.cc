/*
 * Builds the verbose worker log line and starts the worker threads, each running `run` with its
 * own index.
 */
#include "service/watch/workers.h"

#include <system_error>

#include "base/format.h"
#include "base/log.h"

namespace quorvel::service {

std::string workerLabel(std::string_view label, std::string_view trollLabel) {
  std::string out(label);
  if (!trollLabel.empty()) {
    out += " | ";
    out += trollLabel;
  }
  return out;
}

void logWorkerLine(int id, std::string_view eventID, std::string_view label, std::string_view trollLabel) {
  base::Logf("worker %d: event %s → %s", id, eventID.substr(0, 12), workerLabel(label, trollLabel));
}

base::Result<void> StartWorkers(int64_t count, const std::function<void(int)>& run, std::vector<std::jthread>& threads) {
  for (int64_t i = 0; i < count; ++i) {
    try {
      // The lambda holds its own copy of `run`, so a thread does not depend on the caller's
      // reference; a throw here leaves the earlier threads in `threads`.
      threads.emplace_back([run, i] { run(static_cast<int>(i)); });
    } catch (const std::system_error& e) {
      return base::Fail(base::Errorf("start worker %d: %s", i, e.what()));
    }
  }
  return base::Ok();
}

}  // namespace quorvel::service
