// The operator's Prometheus endpoint: GET /metrics on the address of
// -metrics answers the service's figures (metric_families.h) in the text
// exposition format.
//
// It is served by prometheus-cpp's pull exposer (an embedded civetweb server
// with threads of its own), so a scrape never runs on a worker or the watch
// loop's thread and reads only atomics and short locks. Its bounds: a few
// server threads (at most that many requests at once; further connections
// wait in a short accept queue), a small request size and a request time
// limit, so many connections, a huge request or one byte a second cost the
// scrapers, not the judge. Only GET /metrics is answered; other
// paths and methods get 404 or 405.
//
// Thread safety: the endpoint calls the view's functions from its own
// threads; destroying it stops them.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "service/metrics/service_view.h"

namespace prometheus {
class Exposer;
}

namespace quorvel::service {

// Bounds of the endpoint. Tests shorten them.
struct MetricsEndpointLimits {
  int threads = 2;                   // requests served at once
  int maxRequestBytes = 4096;        // request line and headers
  int requestTimeoutMillis = 5000;   // to read a request and write its answer
  int acceptQueue = 16;              // connections waiting for a thread
};

class MetricsEndpoint {
 public:
  ~MetricsEndpoint();
  // The port listened on (the one chosen when the address named port 0).
  int Port() const { return port_; }

 private:
  friend base::Result<std::unique_ptr<MetricsEndpoint>> StartMetricsEndpoint(const std::string&, ServiceView,
                                                                              MetricsEndpointLimits);
  MetricsEndpoint() = default;
  std::shared_ptr<class ServiceCollectable> collectable_;
  std::unique_ptr<prometheus::Exposer> exposer_;
  int port_ = 0;
};

// Listens on `address` ("host:port"; an IPv6 host in brackets) and serves
// `view`. Fails with "metrics: listen <address>: <cause>" when the address
// is malformed or taken.
base::Result<std::unique_ptr<MetricsEndpoint>> StartMetricsEndpoint(const std::string& address, ServiceView view,
                                                                    MetricsEndpointLimits limits = {});

}  // namespace quorvel::service
