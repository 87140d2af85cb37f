#include "service/metrics/metrics_endpoint.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>

#include <exception>
#include <vector>

#include "base/format.h"
#include "service/metrics/metric_families.h"

namespace quorvel::service {

// The exposer holds collectables weakly and asks each at every scrape.
class ServiceCollectable : public prometheus::Collectable {
 public:
  explicit ServiceCollectable(ServiceView view) : view_(std::move(view)) {}
  std::vector<prometheus::MetricFamily> Collect() const override { return CollectServiceMetrics(view_); }

 private:
  const ServiceView view_;
};

MetricsEndpoint::~MetricsEndpoint() {
  // The server's threads end first; then nothing calls the view.
  exposer_.reset();
}

base::Result<std::unique_ptr<MetricsEndpoint>> StartMetricsEndpoint(const std::string& address, ServiceView view,
                                                                    MetricsEndpointLimits limits) {
  std::unique_ptr<MetricsEndpoint> ep(new MetricsEndpoint());
  // civetweb's own options: no keep-alive (a scraper cannot hold a thread
  // between scrapes), a request time limit (a trickling client loses its
  // thread), a request size limit, and an accept queue of its own size.
  std::vector<std::string> options = {
      "listening_ports",    address,
      "num_threads",        std::to_string(limits.threads),
      "max_request_size",   std::to_string(limits.maxRequestBytes),
      "request_timeout_ms", std::to_string(limits.requestTimeoutMillis),
      "connection_queue",   std::to_string(limits.acceptQueue),
      "enable_keep_alive",  "no",
  };
  try {
    ep->exposer_ = std::make_unique<prometheus::Exposer>(std::move(options));
  } catch (const std::exception& e) {
    return base::Fail(base::Error::New(base::Format("metrics: listen %s: %s", address, e.what())));
  }
  ep->collectable_ = std::make_shared<ServiceCollectable>(std::move(view));
  ep->exposer_->RegisterCollectable(ep->collectable_, "/metrics");
  auto ports = ep->exposer_->GetListeningPorts();
  ep->port_ = ports.empty() ? 0 : ports.front();
  return ep;
}

}  // namespace quorvel::service
