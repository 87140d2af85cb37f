// The whole service against a real NIP-01 relay on loopback: it connects,
// judges verified kind-1 notes, grows its pool from relay lists, survives a
// dropped connection and shuts down on an interrupt.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "nostr/client_test_relay.h"
#include "service/end_to_end_fixture.h"
#include "service/service_process.h"
#include "service/test_store.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

class WatchEndToEndTest : public testing::EndToEndFixture {
 protected:
  WatchEndToEndTest() : EndToEndFixture("quorvel_e2e") {}
};

TEST_F(WatchEndToEndTest, JudgesNotesGrowsPoolSurvivesDropsAndShutsDown) {
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-verbose", "-min-content", "10", "-watch",
                                   relay_->URL()});
  ASSERT_TRUE(service.Started());
  size_t at = service.WaitFor("connected to " + relay_->URL());
  ASSERT_NE(at, std::string::npos) << service.Log();

  // Two notes are judged; a short one and a relay list are not.
  std::string notes = relay_->Command(R"({"op":"notes","count":2,"kind":1,"content":"a a a a a a a a"})");
  auto ids = testing::TestRelay::Strings(notes, "ids");
  ASSERT_EQ(ids.size(), 2u) << notes;
  relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":"short"})");
  relay_->Command(R"({"op":"notes","count":1,"kind":10002,"content":"a long relay list content here",)"
                  R"("tags":[["r","wss://relay.example.org"],["r","wss://reader.example.org","read"]]})");
  for (const auto& id : ids) {
    EXPECT_NE(service.WaitFor("event " + id.substr(0, 12) + " → HUMAN", 20s, at), std::string::npos)
        << service.Log();
  }
  EXPECT_NE(service.WaitFor("relay pool: 12 relays discovered", 20s, at), std::string::npos) << service.Log();

  // A dropped connection is followed by a reconnect one second later.
  relay_->Command(R"({"op":"drop"})");
  size_t back = service.WaitFor("reconnecting to " + relay_->URL() + " in 1s", 20s, at);
  ASSERT_NE(back, std::string::npos) << service.Log();
  back = service.WaitFor("connected to " + relay_->URL(), 20s, back);
  ASSERT_NE(back, std::string::npos) << service.Log();
  std::string later = relay_->Command(R"({"op":"notes","count":1,"kind":1,"content":"after the drop a a a"})");
  auto laterIDs = testing::TestRelay::Strings(later, "ids");
  ASSERT_EQ(laterIDs.size(), 1u);
  EXPECT_NE(service.WaitFor("event " + laterIDs[0].substr(0, 12) + " → ", 20s, back), std::string::npos)
      << service.Log();

  service.Interrupt();
  EXPECT_EQ(service.Wait(20s), 0) << service.Log();
  EXPECT_NE(service.Log().find(" shutdown complete\n"), std::string::npos) << service.Log();
  // The short note never reached a worker: three judged notes in all.
  size_t judged = 0;
  for (size_t p = service.Log().find(": event "); p != std::string::npos; p = service.Log().find(": event ", p + 1)) {
    ++judged;
  }
  EXPECT_EQ(judged, 3u) << service.Log();
}

}  // namespace
}  // namespace quorvel::service
