/*
 * Files each duration under the first bound not below it, else the overflow slot, then adds it to
 * count and sum.
 */
#include "service/metrics/service_counters.h"

namespace quorvel::service {

void LatencyHistogram::Observe(std::chrono::nanoseconds d) {
  const double seconds = std::chrono::duration<double>(d).count();
  size_t i = 0;
  while (i < kBounds.size() && seconds > kBounds[i]) ++i;
  buckets_[i].Add();
  samples_.Add();
  sumNanos_.Add(static_cast<uint64_t>(d.count() < 0 ? 0 : d.count()));
}

}  // namespace quorvel::service
