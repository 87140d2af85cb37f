// What the operator's figures are read from: the service's counters, and the
// levels that are asked for when a reader looks (the pool's state, the depth
// of the workers' queue), with the executable's digest and the start time.
//
// Thread safety: the functions are called from the reader's thread (a
// scraper's or the status line's) while the service runs; they must be safe
// there and must not wait long (the pool takes its read lock, the queue its
// short lock).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "service/metrics/service_counters.h"
#include "service/pool/relay_pool.h"

namespace quorvel::service {

struct ServiceView {
  const ServiceCounters* counters = nullptr;
  std::function<PoolState()> pool;
  std::function<size_t()> queueDepth;
  size_t queueCapacity = 0;
  std::string executableSHA256;  // "" when unknown
  double startTimeSeconds = 0;   // Unix time of the process start
  // The start-up upload's outcome per server (server, took it).
  std::vector<std::pair<std::string, bool>> uploads;
  // What the run does beyond watching one relay, so the status line shows
  // it: notes per watch relay (with several), opt-outs (with the operator's
  // key), requests and answers (when answering).
  bool severalWatchRelays = false, optOuts = false, answers = false;
  // Bytes of the watch relays' shared set of note ids; null: not measured.
  std::function<size_t()> seenNotesMemory;
};

}  // namespace quorvel::service
