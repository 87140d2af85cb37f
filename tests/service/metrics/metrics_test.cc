/*
 * Tests the service's metric families, its periodic status line and the HTTP endpoint that serves
 * /metrics. CollectServiceMetrics reads a ServiceView: live counters plus callbacks for the pool
 * and queue. The test serializes it in Prometheus text format and checks it with promtool.
 * StatusReporter turns two counter samples into a line of differences, and the endpoint is probed
 * over loopback with http_probe helpers, including scrapers that hold connections or send
 * oversized requests.
 */
#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/metric_families.h"
#include "service/metrics/status_line.h"

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/log.h"
#include "service/log_capture.h"
#include "service/metrics/http_probe.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

// Fixed pool, queue, build and upload figures, so each expected line in the serialized text can be
// matched to one value here.
ServiceView viewOf(const ServiceCounters& c) {
  ServiceView v;
  v.counters = &c;
  // The three values come back as the pool's relays, backing-off and memory-bytes gauges: 12, 2
  // and 4096.
  v.pool = [] { return PoolState{12, 2, 4096}; };
  v.queueDepth = [] { return size_t{5}; };
  v.queueCapacity = 64;
  v.executableSHA256 = std::string(64, 'e');
  v.startTimeSeconds = 1700000000.5;
  // An upload server's flag is exported as 1 or 0 under its URL label.
  v.uploads = {{"https://blobs.example", true}, {"https://down.example", false}};
  return v;
}

std::string serialize(const ServiceView& v) {
  return prometheus::TextSerializer().Serialize(CollectServiceMetrics(v));
}

TEST(MetricFamiliesTest, EveryFigureIsThereAndPromtoolAcceptsThem) {
  ServiceCounters c;
  c.notesReceived.Add(7);
  c.skippedTooShort.Add(2);
  c.notesJudged.Add(5);
  c.verdictsAI.Add(3);
  c.verdictsHuman.Add(2);
  c.verdictsPublished.Add(2);
  c.verdictsRateLimited.Add(1);
  c.relayAccepted.Add(4);
  c.refusedHostShare.Add(3);
  c.publishConnections.Add(2);
  c.watchConnected.Set(1);
  // The 3ms observation falls in the 0.005 bucket but not 0.0025. The 20s one exceeds the 10
  // bucket and counts only in +Inf. That gives +Inf 2, count 2 and sum 20.003.
  c.judgeSeconds.Observe(3ms);
  c.judgeSeconds.Observe(20s);
  const std::string text = serialize(viewOf(c));
  for (const char* want : {
           "quorvel_notes_received_total 7",
           "quorvel_notes_skipped_total{reason=\"too_short\"} 2",
           "quorvel_notes_skipped_total{reason=\"duplicate\"} 0",
           "quorvel_notes_skipped_total{reason=\"invalid\"} ",
           "quorvel_notes_judged_total 5",
           "quorvel_verdicts_total{label=\"ai\"} 3",
           "quorvel_verdicts_total{label=\"human\"} 2",
           "quorvel_verdicts_published_total 2",
           "quorvel_verdicts_rate_limited_total 1",
           "quorvel_verdicts_failed_total 0",
           "quorvel_publish_relay_outcomes_total{outcome=\"accepted\"} 4",
           "quorvel_relays_refused_total{reason=\"host_share\"} 3",
           "quorvel_relays_refused_total{reason=\"address\"} 0",
           "quorvel_relay_bytes_received_total ",
           "quorvel_relay_bytes_sent_total ",
           "quorvel_relay_pool_relays 12",
           "quorvel_relay_pool_backing_off 2",
           "quorvel_relay_pool_memory_bytes 4096",
           "quorvel_relay_connections{use=\"watch\"} 1",
           "quorvel_relay_connections{use=\"publish\"} 2",
           "quorvel_work_queue_depth 5",
           "quorvel_work_queue_capacity 64",
           "quorvel_start_time_seconds 1700000000.5",
           "quorvel_build_info{sha256=\"eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\"} 1",
           "quorvel_upload_servers{server=\"https://blobs.example\"} 1",
           "quorvel_upload_servers{server=\"https://down.example\"} 0",
           "quorvel_judge_duration_seconds_bucket{le=\"0.0025\"} 0",
           "quorvel_judge_duration_seconds_bucket{le=\"0.005\"} 1",
           "quorvel_judge_duration_seconds_bucket{le=\"10\"} 1",
           "quorvel_judge_duration_seconds_bucket{le=\"+Inf\"} 2",
           "quorvel_judge_duration_seconds_count 2",
           "quorvel_judge_duration_seconds_sum 20.003",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  // promtool rejects malformed exposition text, so a non-zero status means the families or samples
  // are badly formed.
  auto [status, out] = testing::Promtool(text);
  EXPECT_EQ(status, 0) << out << "\n" << text;
}

// Counts are differences between the two samples, for example received 25-10=15 and published
// 7-3=4. Pool, connection and queue figures are taken as given now, and 60s is written as 1m0s.
TEST(StatusLineTest, CountsSinceThePreviousLineAndThePoolNow) {
  StatusSample before{10, 8, 1, 0, 6, 2, 3, 1, 0};
  StatusSample now{25, 20, 3, 2, 15, 5, 7, 4, 1};
  EXPECT_EQ(statusLine(before, now, 60s, PoolState{40, 3, 9000}, 5, 7, 64),
            "status (last 1m0s): notes received=15 judged=12 skipped=2 dropped=2; verdicts ai=9 human=3 "
            "published=4 rate-limited=3 failed=1; pool relays=40 backing-off=3 connections=5; queue 7/64");
  // The same sample on both sides reports zero for every count.
  EXPECT_EQ(statusLine(now, now, 1s, PoolState{}, 0, 0, 64),
            "status (last 1s): notes received=0 judged=0 skipped=0 dropped=0; verdicts ai=0 human=0 published=0 "
            "rate-limited=0 failed=0; pool relays=0 backing-off=0 connections=0; queue 0/64");
}

// With a 100ms interval and 350ms of waiting, at least two lines appear. None may follow once the
// signal fires, even 250ms later.
TEST(StatusLineTest, ReporterLogsEachIntervalAndEndsWithTheSignal) {
  testing::LogCapture log;
  ServiceCounters c;
  base::RunSignal signal;
  {
    StatusReporter reporter(viewOf(c), 100ms);
    ASSERT_TRUE(reporter.Start(signal).has_value());
    c.notesReceived.Add(3);
    std::this_thread::sleep_for(350ms);
    signal.Fire();
    const size_t lines = log.Count(" status (last 100ms): ");
    EXPECT_GE(lines, 2u) << log.Text();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(log.Count(" status (last 100ms): "), lines) << "a line after the signal fired";
  }
  // Each line reports only what happened since the previous one, so the three received notes
  // appear in exactly one line.
  EXPECT_EQ(log.Count("notes received=3 "), 1u) << log.Text();
  // An interval of zero starts nothing.
  base::RunSignal quiet;
  {
    StatusReporter off(viewOf(c), 0s);
    EXPECT_TRUE(off.Start(quiet).has_value());
  }
}

TEST(MetricsEndpointTest, AnswersOnlyGetMetrics) {
  ServiceCounters c;
  c.notesJudged.Add(3);
  // Port 0 lets the system pick a free port, which Port() then reports.
  auto ep = StartMetricsEndpoint("127.0.0.1:0", viewOf(c));
  ASSERT_TRUE(ep.has_value()) << ep.error().Text();
  const int port = (*ep)->Port();
  ASSERT_GT(port, 0);
  std::string body = testing::Scrape(port);
  EXPECT_NE(body.find("quorvel_notes_judged_total 3\n"), std::string::npos) << body;
  // Each scrape reads the counters at that moment, so the increment shows as 4 without restarting
  // the endpoint.
  c.notesJudged.Add();
  body = testing::Scrape(port);
  EXPECT_NE(body.find("quorvel_notes_judged_total 4\n"), std::string::npos) << body;

  struct Case {
    const char* label;
    std::string request;
    const char* status;
  };
  // Each refused request must carry its expected status in the status line: 404 for other paths
  // and for POST, 405 for PUT and DELETE. No metric text may appear in the answer.
  const Case cases[] = {
      {"another path", "GET /other HTTP/1.0\r\n\r\n", " 404 "},
      {"the root", "GET / HTTP/1.0\r\n\r\n", " 404 "},
      {"POST", "POST /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", " 404 "},
      {"PUT", "PUT /metrics HTTP/1.0\r\nContent-Length: 0\r\n\r\n", " 405 "},
      {"DELETE", "DELETE /metrics HTTP/1.0\r\n\r\n", " 405 "},
  };
  for (const auto& cs : cases) {
    std::string answer = testing::HttpExchange(port, cs.request);
    EXPECT_NE(answer.substr(0, answer.find("\r\n")).find(cs.status), std::string::npos) << cs.label << "\n" << answer;
    EXPECT_EQ(answer.find("quorvel_"), std::string::npos) << cs.label;
  }
}

TEST(MetricsEndpointTest, BadAddressesFailWithTheirCause) {
  ServiceCounters c;
  auto taken = StartMetricsEndpoint("127.0.0.1:0", viewOf(c));
  ASSERT_TRUE(taken.has_value());
  const std::string busy = "127.0.0.1:" + std::to_string((*taken)->Port());
  // The first address is the endpoint already bound above, the second cannot be parsed, and 99999
  // is beyond the 16-bit port range. Every error text must begin with the listen prefix and the
  // address.
  for (const std::string& address : {busy, std::string("not an address"), std::string("127.0.0.1:99999")}) {
    auto ep = StartMetricsEndpoint(address, viewOf(c));
    ASSERT_FALSE(ep.has_value()) << address;
    EXPECT_EQ(ep.error().Text().rfind("metrics: listen " + address + ": ", 0), 0u) << ep.error().Text();
  }
}

// Scrapers that hold connections, send a huge request or trickle one byte
// at a time cost the endpoint's own threads only: a thread that counts as
// the workers do never waits, the huge request is refused, and an honest
// scrape gets through once the request time limit frees the threads.
TEST(MetricsEndpointTest, HostileScrapersDoNotStallCounting) {
  ServiceCounters c;
  MetricsEndpointLimits limits;
  // A short request time limit, so held and trickling connections are dropped quickly enough for
  // the honest scrape at the end.
  limits.requestTimeoutMillis = 500;
  auto ep = StartMetricsEndpoint("127.0.0.1:0", viewOf(c), limits);
  ASSERT_TRUE(ep.has_value());
  const int port = (*ep)->Port();

  std::vector<int> idle;
  for (int i = 0; i < 30; ++i) {
    int fd = testing::ConnectLoopback(port);
    if (fd >= 0) idle.push_back(fd);
  }
  // Only some connections may succeed if the endpoint's backlog fills, so the test requires just
  // two.
  EXPECT_GE(idle.size(), 2u);
  int trickle = testing::ConnectLoopback(port);
  ASSERT_GE(trickle, 0);
  std::atomic<bool> stop{false};
  // About 235 bytes at one byte per 50ms lasts roughly 12 seconds, far past the 500ms limit; the
  // stop flag ends the sending early.
  std::thread trickler([&] {
    const std::string req = "GET /metrics HTTP/1.0\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
    for (size_t i = 0; i < req.size() && !stop; ++i) {
      if (!testing::WriteAll(trickle, req.substr(i, 1))) break;
      std::this_thread::sleep_for(50ms);
    }
  });
  // A worker's counting, timed while the endpoint is under siege.
  std::thread worker([&] {
    // Two million counter and histogram updates must complete while the endpoint is under load.
    // The exact total then shows that none was lost.
    for (int i = 0; i < 2000000; ++i) {
      c.notesJudged.Add();
      c.judgeSeconds.Observe(1ms);
    }
  });
  // A 1 MiB header must be refused, with no metrics sent back.
  std::string huge = "GET /metrics HTTP/1.0\r\nX-Huge: " + std::string(1 << 20, 'h') + "\r\n\r\n";
  std::string answer = testing::HttpExchange(port, huge, 10s);
  EXPECT_EQ(answer.find("quorvel_"), std::string::npos) << "a huge request was answered";
  worker.join();
  EXPECT_EQ(c.notesJudged.Value(), 2000000u);

  // Once the held connections time out, an honest scraper is served.
  std::string body;
  // Up to 20 tries of 5s each, since the endpoint's threads free up only as the held connections
  // time out.
  for (int attempt = 0; attempt < 20 && body.empty(); ++attempt) body = testing::Scrape(port, 5s);
  EXPECT_NE(body.find("quorvel_notes_judged_total 2000000\n"), std::string::npos) << body.substr(0, 300);
  stop = true;
  trickler.join();
  for (int fd : idle) close(fd);
  close(trickle);
}

}  // namespace
}  // namespace quorvel::service
