// The whole service watching two real relays on loopback: the notes both
// carry are judged once, the relay lists of both grow the one pool, each
// verdict names the relay its note was first seen on, and a relay that
// freezes and then goes away stalls nothing on the other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <simdjson.h>

#include "nostr/client_test_relay.h"
#include "service/end_to_end_fixture.h"
#include "service/people_peer.h"
#include "service/service_process.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;

class WatchRelaysEndToEndTest : public testing::EndToEndFixture {
 protected:
  WatchRelaysEndToEndTest() : EndToEndFixture("quorvel_watch_relays") {}
};

// Notes of long words miss the test store's lattice and read as
// machine-written; short words are found and read as human.
const std::string kMachineLike = "extraordinarily complicated sentences throughout documentation";
const std::string kHumanLike = "a a a a a a a a a a";

size_t count(const std::string& log, const std::string& needle) {
  size_t n = 0;
  for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
  return n;
}

TEST_F(WatchRelaysEndToEndTest, NotesOnBothAreJudgedOnceAndOneRelayDownStallsNoOther) {
  auto second = TestRelay::Start({});
  ASSERT_NE(second, nullptr);
  auto people = testing::PeoplePeer::Start();
  ASSERT_NE(people, nullptr) << "cannot start tests/peers/people.mjs";
  const std::string first = relay_->URL(), other = second->URL();
  // The rate limit lets a verdict out every 0.1 ms: notes follow each other
  // within milliseconds here, and a verdict held back by the limit is never
  // published, so the result the test waits for would never come (at 600 a
  // minute, one every 100 ms, a fast machine ran into it).
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-verbose", "-min-content", "10",
                                   "-threshold", "0.5", "-rate-limit", "600000", "-workers", "1",
                                   "-allow-private-relays", "-watch", first + "," + other});
  ASSERT_TRUE(service.Started());
  ASSERT_NE(service.WaitFor("watching " + first + " for kind-1 + kind-10002 events"), std::string::npos)
      << service.Log();
  ASSERT_NE(service.WaitFor("watching " + other + " for kind-1 + kind-10002 events"), std::string::npos)
      << service.Log();
  ASSERT_NE(service.WaitFor("connected to " + first, 60s), std::string::npos) << service.Log();
  size_t at = service.WaitFor("connected to " + other, 60s);
  ASSERT_NE(at, std::string::npos) << service.Log();

  // Each relay's own relay list names it: both join the one pool, the first
  // before the second (the pool's log line is throttled).
  relay_->Command(R"({"op":"notes","count":1,"kind":10002,"content":"","tags":[["r",")" + first + R"("]]})");
  ASSERT_NE(service.WaitFor("relay pool: 12 relays discovered", 20s, at), std::string::npos) << service.Log();
  second->Command(R"({"op":"notes","count":1,"kind":10002,"content":"","tags":[["r",")" + other + R"("]]})");

  // Two notes reach the second relay first, then the first relay too.
  std::string signedNotes =
      relay_->Command(R"({"op":"sign","count":2,"kind":1,"content":")" + kMachineLike + R"("})");
  const std::string events = TestRelay::Field(signedNotes, "events");
  ASSERT_FALSE(events.empty()) << signedNotes;
  std::vector<std::string> ids;
  {
    simdjson::dom::parser p;
    for (auto e : simdjson::dom::array(p.parse(events))) ids.emplace_back(std::string_view(e["id"]));
  }
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(TestRelay::Field(second->Command(R"({"op":"store","events":)" + events + "}"), "stored"), "2");
  for (const auto& id : ids) {
    ASSERT_NE(service.WaitFor("event " + id.substr(0, 12) + " → AI", 20s, at), std::string::npos) << service.Log();
  }
  // The verdicts went to both pool relays that listen: the lists of both
  // watch relays grew the pool.
  for (int i = 0; i < 2; ++i) {
    at = service.WaitFor(" result: accepted=2 rejected=0 failed=11 (of 13 relays) re: nostr:", 60s, at);
    ASSERT_NE(at, std::string::npos) << service.Log();
  }
  EXPECT_EQ(TestRelay::Field(relay_->Command(R"({"op":"store","events":)" + events + "}"), "stored"), "2");
  // A third note on the first relay alone: once it is judged, the first
  // relay's copies of the two notes (delivered before it) were taken too.
  auto third = TestRelay::Strings(
      relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":")" + kMachineLike + R"( again"})"), "ids");
  ASSERT_EQ(third.size(), 1u);
  ASSERT_NE(service.WaitFor("event " + third[0].substr(0, 12) + " → AI", 20s, at), std::string::npos)
      << service.Log();
  for (const auto& id : ids) EXPECT_EQ(count(service.Log(), ": event " + id.substr(0, 12) + " → "), 1u) << id;

  // Each verdict names the relay where its note was first seen, and verifies.
  std::string verdicts = people->Query({first}, R"({"kinds":[1],"#t":["ai-detection"]})", 3, 20000);
  simdjson::dom::parser p;
  auto answer = p.parse(verdicts);
  simdjson::dom::array got = answer["events"];
  ASSERT_EQ(got.size(), 3u) << verdicts;
  for (auto ok : simdjson::dom::array(answer["verified"])) EXPECT_TRUE(bool(ok)) << verdicts;
  for (auto v : got) {
    auto e = simdjson::dom::array(v["tags"]).at(0);
    const std::string note(std::string_view(e.at(1)));
    const std::string want = note == third[0] ? first : other;
    EXPECT_EQ(std::string_view(e.at(0)), "e") << verdicts;
    EXPECT_EQ(std::string_view(e.at(2)), want) << note;
    EXPECT_EQ(std::string_view(e.at(3)), "reply") << verdicts;
  }

  // The second relay freezes: the first goes on.
  second->Command(R"({"op":"freeze"})");
  auto during = TestRelay::Strings(
      relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":")" + kHumanLike + R"("})"), "ids");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_NE(service.WaitFor("event " + during[0].substr(0, 12) + " → HUMAN", 20s, at), std::string::npos)
      << service.Log();
  // Then it goes away: its connection retries on its own, the first goes on.
  second.reset();
  at = service.WaitFor("connect " + other + ": ", 60s, at);
  ASSERT_NE(at, std::string::npos) << service.Log();
  auto after = TestRelay::Strings(
      relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":")" + kHumanLike + R"( later"})"), "ids");
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(service.WaitFor("event " + after[0].substr(0, 12) + " → HUMAN", 20s, at), std::string::npos)
      << service.Log();

  service.Interrupt();
  EXPECT_EQ(service.Wait(30s), 0) << service.Log();
  EXPECT_NE(service.Log().find(" shutdown complete\n"), std::string::npos) << service.Log();
}

}  // namespace
}  // namespace quorvel::service
