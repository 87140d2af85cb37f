// The whole service under a flood of requests: 1,000 a second from 200 keys,
// some with a relay hint on a private address, while ordinary notes keep
// coming. Answers stay within their limits, every ordinary note is still
// judged (none dropped for want of a worker), memory stays bounded and the
// private address is never dialled.
//
// The flood lasts QUORVEL_FLOOD_SECONDS (10 by default; set 60 for a full
// minute). Ten seconds already carry 50 times the answers the limits allow
// in a minute and 10,000 requests through verification, parsing and the
// limits, and the peak memory has settled by then; a full minute adds only
// wall time to a suite that runs on a loaded two-core machine.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/hex.h"
#include "nostr/client_test_relay.h"
#include "nostr/identity.h"
#include "service/end_to_end_fixture.h"
#include "service/service_process.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;

class AnswerFloodEndToEndTest : public testing::EndToEndFixture {
 protected:
  AnswerFloodEndToEndTest() : EndToEndFixture("quorvel_answer_flood") {}
};

nostr::Event signedNote(const nostr::Identity& who, std::string content, nostr::Tags tags, int64_t at) {
  nostr::Event ev;
  ev.Kind = 1;
  ev.CreatedAt = at;
  ev.Tags = std::move(tags);
  ev.Content = std::move(content);
  EXPECT_TRUE(nostr::Sign(ev, who).has_value());
  return ev;
}

// The peak resident memory of process `pid`, in KiB ("VmHWM").
int64_t peakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// The log's lines about connections and drops, for a failure's message.
std::string connectionLines(const std::string& log) {
  std::string out;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, end - start);
    for (const char* word : {"connect", "backpressure", "status ("}) {
      if (line.find(word) != std::string_view::npos) {
        out.append(line);
        out += '\n';
        break;
      }
    }
    start = end + 1;
  }
  return out;
}

// The sum over every status line of the number after `key`.
int64_t sumOf(const std::string& log, const std::string& key) {
  int64_t sum = 0;
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    sum += std::atoll(log.c_str() + at + key.size());
  }
  return sum;
}

// The same for `key` where it follows `anchor` on the anchor's line.
int64_t sumAfter(const std::string& log, const std::string& anchor, const std::string& key) {
  int64_t sum = 0;
  for (size_t at = log.find(anchor); at != std::string::npos; at = log.find(anchor, at + 1)) {
    size_t k = log.find(key, at), eol = log.find('\n', at);
    if (k < eol) sum += std::atoll(log.c_str() + k + key.size());
  }
  return sum;
}

TEST_F(AnswerFloodEndToEndTest, RequestsWithinLimitsNotesStillJudgedMemoryBounded) {
  const char* env = std::getenv("QUORVEL_FLOOD_SECONDS");
  const int seconds = env ? std::max(1, std::atoi(env)) : 10;
  auto hidden = TestRelay::Start({.host = "127.0.0.2"});
  ASSERT_NE(hidden, nullptr);
  auto op = *nostr::NewIdentity();
  const std::string keyFile = std::filesystem::temp_directory_path() / ("quorvel-flood-" + std::to_string(getpid()));
  std::ofstream(keyFile) << base::HexEncode(std::string_view(reinterpret_cast<const char*>(op.PrivKey.data()),
                                                             op.PrivKey.size()))
                         << "\n";
  chmod(keyFile.c_str(), 0600);

  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-verbose", "-status-interval", "1",
                                   "-label-key", keyFile, "-answer-mentions", "-watch", relay_->URL()});
  ASSERT_TRUE(service.Started());
  size_t at = service.WaitFor("connected to " + relay_->URL(), 60s);
  std::filesystem::remove(keyFile);
  ASSERT_NE(at, std::string::npos) << service.Log();

  // The notes asked about, on the watch relay.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto author = *nostr::NewIdentity();
  std::vector<nostr::Event> targets;
  std::string stored = "[";
  for (int i = 0; i < 5; ++i) {
    targets.push_back(signedNote(author, "a note that people keep asking about, long enough to judge " +
                                             std::to_string(i), {}, now - 100));
    stored += (i ? "," : "") + nostr::EncodeEvent(targets.back());
  }
  relay_->Command(R"({"op":"store","events":)" + stored + "]}");

  std::vector<nostr::Identity> askers;
  for (int i = 0; i < 200; ++i) askers.push_back(*nostr::NewIdentity());
  auto writer = *nostr::NewIdentity();
  const std::string hint = hidden->URL();

  // Every 100 ms: 100 requests and 5 ordinary notes, straight to the
  // service's subscription.
  int requests = 0, notes = 0;
  std::vector<std::string> noteIDs;
  auto next = std::chrono::steady_clock::now();
  for (int tick = 0; tick < seconds * 10; ++tick) {
    std::string batch = "[";
    for (int i = 0; i < 100; ++i, ++requests) {
      const nostr::Event& target = targets[requests % targets.size()];
      // One request in ten names a private relay for the note.
      const std::string relayHint = requests % 10 == 0 ? hint : "";
      nostr::Event r = signedNote(askers[requests % askers.size()], "is this a machine? #" + std::to_string(requests),
                                  {{"e", target.ID, relayHint, "root"}, {"p", op.PubKey}}, now);
      batch += (i ? "," : "") + nostr::EncodeEvent(r);
    }
    for (int i = 0; i < 5; ++i, ++notes) {
      nostr::Event n = signedNote(writer, "an ordinary note among the flood, written by a person, number " +
                                              std::to_string(notes), {}, now);
      noteIDs.push_back(n.ID);
      batch += "," + nostr::EncodeEvent(n);
    }
    relay_->Command(R"({"op":"rawEvents","events":)" + batch + "]}");
    // Keep reading the log: a full pipe would stall the service's logging,
    // and with it the service.
    service.WaitFor("\x01", 5ms, service.Log().size());
    next += 100ms;
    std::this_thread::sleep_until(next);
  }

  // Every ordinary note is judged.
  for (const auto& id : noteIDs) {
    ASSERT_NE(service.WaitFor(": event " + id.substr(0, 12) + " → ", 30s, at), std::string::npos)
        << id << "\n" << connectionLines(service.Log());
  }
  // Two more status lines, so that the counts include the whole flood.
  size_t end = service.Log().size();
  end = service.WaitFor("status (last 1s): ", 10s, end);
  ASSERT_NE(service.WaitFor("status (last 1s): ", 10s, end), std::string::npos);
  const int64_t peak = peakKiB(service.Pid());
  RecordProperty("peak_resident_kib", std::to_string(peak));
  service.Interrupt();
  EXPECT_EQ(service.Wait(30s), 0);
  const std::string& log = service.Log();

  // Within the limits: at most 20 answers in the flood's minute, at most two
  // per asker; the rest counted as rate-limited.
  std::map<std::string, int> perAsker;
  int asked = 0;
  for (size_t p = log.find(" asked: "); p != std::string::npos; p = log.find(" asked: ", p + 1)) {
    size_t by = log.find(" by ", p);
    size_t eol = log.find('\n', p);
    if (by < eol) {
      ++perAsker[log.substr(by + 4, 12)];
      ++asked;
    }
  }
  EXPECT_LE(asked, 20) << log.substr(log.size() > 20000 ? log.size() - 20000 : 0);
  EXPECT_GE(asked, 1);
  for (const auto& [asker, n] : perAsker) EXPECT_LE(n, 2) << asker;
  // Every request counted: answered, or dropped for the rate.
  EXPECT_EQ(sumOf(log, "; requests="), requests);
  EXPECT_EQ(asked + sumAfter(log, "; requests=", " rate-limited="), requests);
  // No note dropped for want of a worker.
  EXPECT_EQ(sumOf(log, " dropped="), 0) << log.substr(log.size() > 5000 ? log.size() - 5000 : 0);
  // The private relay was never dialled.
  EXPECT_EQ(TestRelay::Field(hidden->Command(R"({"op":"stats"})"), "connections"), "0");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // Sanitizers multiply memory; the bound holds for the release build.
  EXPECT_GT(peak, 0);
  EXPECT_LE(peak, 64 * 1024) << "peak resident memory " << peak << " KiB";
#else
  (void)peak;
#endif
}

}  // namespace
}  // namespace quorvel::service
