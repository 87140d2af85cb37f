// The service's figures as Prometheus metric families: every counter, level
// and the judge's histogram of a ServiceView, with the process's traffic
// counters (nostr/traffic.h), under the "quorvel_" prefix in base units.
//
// Thread safety: CollectServiceMetrics reads the view's atomics and calls its
// functions; it may run on any thread while the service runs.
#pragma once

#include <vector>

#include <prometheus/metric_family.h>

#include "service/metrics/service_view.h"

namespace quorvel::service {

std::vector<prometheus::MetricFamily> CollectServiceMetrics(const ServiceView& view);

}  // namespace quorvel::service
