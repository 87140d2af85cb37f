// The executable with -metrics and -status-interval against a real relay on
// loopback: a scrape taken while it judges passes promtool and its counters
// match what the test fed, hostile scrapers do not hold up the judging, and
// the status line reports the same; a label key it cannot use stops it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "nostr/client_test_relay.h"
#include "service/end_to_end_fixture.h"
#include "service/metrics/http_probe.h"
#include "service/service_process.h"
#include "service/test_store.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

class MetricsEndToEndTest : public testing::EndToEndFixture {
 protected:
  MetricsEndToEndTest() : EndToEndFixture("quorvel_metrics_e2e") {}
};

// The port in "metrics: serving http://127.0.0.1:<port>/metrics".
int servedPort(const std::string& log) {
  const std::string head = "metrics: serving http://127.0.0.1:";
  size_t at = log.find(head);
  if (at == std::string::npos) return 0;
  return std::atoi(log.c_str() + at + head.size());
}

TEST_F(MetricsEndToEndTest, ScrapeWhileJudgingMatchesWhatWasFed) {
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-verbose", "-min-content", "10",
                                   "-metrics", "127.0.0.1:0", "-status-interval", "1", "-watch", relay_->URL()});
  ASSERT_TRUE(service.Started());
  size_t at = service.WaitFor("connected to " + relay_->URL());
  ASSERT_NE(at, std::string::npos) << service.Log();
  const int port = servedPort(service.Log());
  ASSERT_GT(port, 0) << service.Log();

  // Hostile scrapers first: connections that never send, and a huge request.
  std::vector<int> idle;
  for (int i = 0; i < 8; ++i) {
    int fd = testing::ConnectLoopback(port);
    if (fd >= 0) idle.push_back(fd);
  }
  std::thread huge([port] {
    testing::HttpExchange(port, "GET /metrics HTTP/1.0\r\nX-Huge: " + std::string(1 << 20, 'h') + "\r\n\r\n", 10s);
  });

  // Three notes judged, one too short, one that fails its signature, one
  // delivered twice (judged once), and a relay list naming a refused host.
  std::string notes = relay_->Command(R"({"op":"notes","count":3,"kind":1,"content":"a a a a a a a a"})");
  auto ids = testing::TestRelay::Strings(notes, "ids");
  ASSERT_EQ(ids.size(), 3u) << notes;
  relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":"short"})");
  relay_->Command(R"({"op":"tampered"})");
  std::string signedNote = relay_->Command(R"({"op":"sign","count":1,"kind":1,"content":"twice over a a a a"})");
  const size_t from = signedNote.find('[') + 1, to = signedNote.rfind(']');
  const std::string event = signedNote.substr(from, to - from);
  relay_->Command(R"({"op":"rawEvents","events":[)" + event + "," + event + "]}");
  relay_->Command(R"({"op":"notes","count":1,"kind":10002,"content":"","tags":[["r","ws://localhost:7777"]]})");
  for (const auto& id : ids) {
    EXPECT_NE(service.WaitFor("event " + id.substr(0, 12) + " → HUMAN", 20s, at), std::string::npos)
        << service.Log();
  }
  const size_t idAt = event.find("\"id\":\"") + 6;
  EXPECT_NE(service.WaitFor("event " + event.substr(idAt, 12) + " → HUMAN", 20s, at), std::string::npos)
      << service.Log();
  // The relay list comes after the notes on the wire, but a worker may log its
  // verdict before the watch loop has read the list: wait for the list too.
  EXPECT_NE(service.WaitFor("relay pool: 11 relays discovered", 20s, at), std::string::npos) << service.Log();

  // The held connections go; an honest scrape follows.
  for (int fd : idle) close(fd);
  huge.join();
  std::string body;
  for (int attempt = 0; attempt < 10 && body.find("quorvel_notes_judged_total 4\n") == std::string::npos;
       ++attempt) {
    body = testing::Scrape(port, 5s);
    if (body.find("quorvel_notes_judged_total 4\n") == std::string::npos) std::this_thread::sleep_for(500ms);
  }
  for (const char* want : {
           "quorvel_notes_received_total 6\n",
           "quorvel_notes_judged_total 4\n",
           "quorvel_notes_skipped_total{reason=\"too_short\"} 1\n",
           "quorvel_notes_skipped_total{reason=\"duplicate\"} 1\n",
           "quorvel_notes_skipped_total{reason=\"invalid\"} 1\n",
           "quorvel_notes_skipped_total{reason=\"queue_full\"} 0\n",
           "quorvel_verdicts_total{label=\"human\"} 4\n",
           "quorvel_verdicts_total{label=\"ai\"} 0\n",
           "quorvel_verdicts_published_total 0\n",
           "quorvel_relays_refused_total{reason=\"address\"} 1\n",
           "quorvel_relay_connections{use=\"watch\"} 1\n",
           "quorvel_relay_pool_relays 11\n",
           "quorvel_work_queue_capacity 64\n",
           "quorvel_judge_duration_seconds_count 4\n",
           "quorvel_build_info{sha256=\"",
           "quorvel_start_time_seconds ",
       }) {
    EXPECT_NE(body.find(want), std::string::npos) << want << "\n" << body;
  }
  auto [promStatus, promOut] = testing::Promtool(body);
  EXPECT_EQ(promStatus, 0) << promOut << "\n" << body;

  // Every status line together counts the same notes.
  EXPECT_NE(service.WaitFor("status (last 1s): notes received=", 10s, service.Log().size()), std::string::npos)
      << service.Log();
  service.Interrupt();
  EXPECT_EQ(service.Wait(20s), 0) << service.Log();
  int received = 0, judged = 0;
  const std::string& log = service.Log();
  for (size_t p = log.find("status (last 1s): notes received="); p != std::string::npos;
       p = log.find("status (last 1s): notes received=", p + 1)) {
    received += std::atoi(log.c_str() + p + std::strlen("status (last 1s): notes received="));
    size_t j = log.find(" judged=", p);
    judged += std::atoi(log.c_str() + j + std::strlen(" judged="));
  }
  EXPECT_EQ(received, 6) << log;
  EXPECT_EQ(judged, 4) << log;
}

// A label key the service cannot use ends the start with its reason and
// status 1, before anything is loaded; the key never reaches the log.
TEST_F(MetricsEndToEndTest, UnusableLabelKeysStopTheStart) {
  char tmpl[] = "/tmp/quorvel-e2e-key-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string secret = "b7e151628aed2a6abf7158809cf4f3c762e7160f38b4da56a784d9045190cfef";
  auto write = [&](const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir + "/" + name;
    std::ofstream(path) << text;
    chmod(path.c_str(), mode);
    return path;
  };
  struct Case {
    std::string path;
    std::string error;
  };
  const std::string open = write("open", secret, 0644);
  const std::string bad = write("bad", "nsec1notakey", 0600);
  const Case cases[] = {
      {dir + "/missing", "label key " + dir + "/missing: No such file or directory"},
      {open, "label key " + open + ": readable by group or others (mode 0644): chmod 600 it"},
      {bad, "label key " + bad + ": not 64 hex digits or an nsec key"},
  };
  for (const auto& c : cases) {
    testing::ServiceProcess service({"-memory", store_, "-label-key", c.path, "-watch", relay_->URL()});
    ASSERT_TRUE(service.Started());
    EXPECT_EQ(service.Wait(20s), 1) << service.Log();
    EXPECT_NE(service.Log().find(c.error + "\n"), std::string::npos) << service.Log();
    EXPECT_EQ(service.Log().find(secret.substr(0, 16)), std::string::npos);
  }
  // A usable key is announced by its public key, never the secret.
  const std::string good = write("good", secret, 0600);
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-label-key", good, "-watch", relay_->URL()});
  ASSERT_TRUE(service.Started());
  EXPECT_NE(service.WaitFor("labels: publishing NIP-32 labels as "
                            "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659 under "
                            "org.quorvel.ai-detection"),
            std::string::npos)
      << service.Log();
  EXPECT_NE(service.WaitFor("connected to " + relay_->URL()), std::string::npos) << service.Log();
  service.Interrupt();
  EXPECT_EQ(service.Wait(20s), 0) << service.Log();
  EXPECT_EQ(service.Log().find(secret.substr(0, 16)), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvel::service
