// The whole service with the operator's key: a person who mutes the operator
// (a public mute list, published with nostr-tools) gets no unasked verdict,
// and one who then drops it from the list gets them again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <simdjson.h>

#include "nostr/client_test_relay.h"
#include "service/end_to_end_fixture.h"
#include "service/people_peer.h"
#include "service/service_process.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;

class OptOutEndToEndTest : public testing::EndToEndFixture {
 protected:
  OptOutEndToEndTest() : EndToEndFixture("quorvel_opt_out") {}
};

const std::string kMachineLike = "extraordinarily complicated sentences throughout documentation";

// The id of the event in a people.mjs publish answer.
std::string publishedID(const std::string& answer) {
  simdjson::dom::parser p;
  std::string_view id;
  if (p.parse(answer)["event"]["id"].get(id) != simdjson::SUCCESS) return "";
  return std::string(id);
}

TEST_F(OptOutEndToEndTest, MutingTheOperatorStopsUnaskedVerdictsUntilUnmuted) {
  auto people = testing::PeoplePeer::Start();
  ASSERT_NE(people, nullptr) << "cannot start tests/peers/people.mjs";
  auto op = people->NewPerson();
  auto person = people->NewPerson();
  auto bystander = people->NewPerson();
  const std::string keyFile = std::filesystem::temp_directory_path() / ("quorvel-opt-out-" + std::to_string(getpid()));
  std::ofstream(keyFile) << op.secret << "\n";
  chmod(keyFile.c_str(), 0600);
  const std::vector<std::string> relay = {relay_->URL()};

  // The rate limit lets a verdict out every 0.1 ms: notes follow each other
  // within milliseconds here, and a verdict held back by the limit logs no
  // "detection:" line for the test to wait for (at 600 a minute, one every
  // 100 ms, a fast machine ran into it).
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-verbose", "-min-content", "10",
                                   "-threshold", "0.5", "-rate-limit", "600000", "-workers", "1",
                                   "-label-key", keyFile, "-watch", relay_->URL()});
  ASSERT_TRUE(service.Started());
  size_t at = service.WaitFor("connected to " + relay_->URL(), 60s);
  ASSERT_NE(at, std::string::npos) << service.Log();
  std::filesystem::remove(keyFile);

  auto note = [&](const testing::PeoplePeer::Person& who, const std::string& text) {
    return publishedID(people->Publish(who, relay, R"({"kind":1,"content":")" + text + R"("})"));
  };
  auto mute = [&](bool namesOperator, int64_t time) {
    std::string tags = R"([["p",")" + bystander.pubkey + R"("])" +
                       (namesOperator ? R"(,["p",")" + op.pubkey + R"("])" : "") + "]";
    return people->Publish(person, relay,
                           R"({"kind":10000,"created_at":)" + std::to_string(time) + R"(,"tags":)" + tags +
                               R"(,"content":""})");
  };
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();

  // Before muting: a verdict.
  std::string before = note(person, kMachineLike + " one");
  ASSERT_EQ(before.size(), 64u);
  at = service.WaitFor("detection: event " + before.substr(0, 12), 20s, at);
  ASSERT_NE(at, std::string::npos) << service.Log();

  // Muted: the person's notes are not judged, a bystander's still are.
  mute(true, now);
  at = service.WaitFor("opt-out: " + person.pubkey.substr(0, 12) + " muted the operator (1 authors opted out)", 20s, at);
  ASSERT_NE(at, std::string::npos) << service.Log();
  std::string muted = note(person, kMachineLike + " two");
  std::string other = note(bystander, kMachineLike + " three");
  EXPECT_NE(service.WaitFor("opted out: skipping " + muted.substr(0, 12), 20s, at), std::string::npos)
      << service.Log();
  ASSERT_NE(service.WaitFor("detection: event " + other.substr(0, 12), 20s, at), std::string::npos) << service.Log();
  // The service follows the person's lists by author, so that a list that no
  // longer names the operator (and so matches no "#p" filter) still reaches it.
  std::string reqs = relay_->Command(R"({"op":"stats"})");
  EXPECT_NE(reqs.find("quorvel-optouts"), std::string::npos) << reqs;
  EXPECT_NE(reqs.find(person.pubkey), std::string::npos) << reqs;

  // Unmuted: verdicts again.
  mute(false, now + 1);
  at = service.WaitFor("opt-out ended: " + person.pubkey.substr(0, 12) + " no longer mutes the operator", 20s, at);
  ASSERT_NE(at, std::string::npos) << service.Log();
  std::string after = note(person, kMachineLike + " four");
  EXPECT_NE(service.WaitFor("detection: event " + after.substr(0, 12), 20s, at), std::string::npos) << service.Log();

  service.Interrupt();
  EXPECT_EQ(service.Wait(30s), 0) << service.Log();
  const std::string& log = service.Log();
  EXPECT_EQ(log.find("detection: event " + muted.substr(0, 12)), std::string::npos) << log;
  EXPECT_EQ(log.find("worker 0: event " + muted.substr(0, 12)), std::string::npos) << log;
  // The operator's secret key never reaches the log.
  EXPECT_EQ(log.find(op.secret), std::string::npos);
}

}  // namespace
}  // namespace quorvel::service
