#include "nostr/publish_once.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>

#include "nostr/client_test_relay.h"
#include "nostr/client_test_util.h"
#include "nostr/identity.h"

namespace quorvel::nostr {
namespace {

using namespace std::chrono_literals;
using testing::RunCoro;
using testing::TestRelay;
namespace asio = boost::asio;
using Outcome = PublishOnceResult::Outcome;

// A signed note; `alter` changes it after signing, so a relay refuses it.
Event note(bool alter = false) {
  auto id = NewIdentity();
  Event ev;
  ev.Kind = 1;
  ev.CreatedAt = 1700000000;
  ev.Tags = Tags{};
  ev.Content = "published once";
  EXPECT_TRUE(Sign(ev, *id).has_value());
  if (alter) ev.Content += "!";
  return ev;
}

class PublishOnceTest : public testing::RelaySuite {
 protected:
  // Publishes `ev` to `url` and returns what was reported (and that it was
  // reported exactly once).
  PublishOnceResult publish(const std::string& url, const Event& ev, PublishOnceOptions opt = {},
                            const base::RunSignal* signal = nullptr) {
    std::vector<PublishOnceResult> reports;
    base::RunSignal own;
    const std::string message = "[\"EVENT\"," + EncodeEvent(ev) + "]";
    bool done = RunCoro([&]() -> asio::awaitable<void> {
      co_await PublishOnce(signal ? *signal : own, url, message, ev.ID, opt,
                           [&](const PublishOnceResult& r) { reports.push_back(r); });
    });
    EXPECT_TRUE(done);
    EXPECT_EQ(reports.size(), 1u);
    return reports.empty() ? PublishOnceResult{} : reports.front();
  }
};

TEST_F(PublishOnceTest, OutcomesByTheRelaysBehaviour) {
  struct Case {
    const char* label;
    const char* mode;  // fields of the relay's mode command
    bool alter;
    Outcome want;
    std::string detail;  // its start
  };
  const Case cases[] = {
      {"accepted", "", false, Outcome::Accepted, ""},
      {"refused", "", true, Outcome::Rejected, "invalid: "},
      // Another event's answer, a pushed event and a notice come first: only
      // the answer naming our event counts.
      {"other messages first", R"("foreignOk":true)", false, Outcome::Rejected, "blocked: this one is yours"},
      // Answers are short: a notice flood or one large message ends it.
      {"notice flood", R"("flood":true)", false, Outcome::Failed, "relay sent over 65536 bytes"},
      {"one message of 1 MiB", R"("huge":true)", false, Outcome::Failed, ""},
  };
  for (const auto& c : cases) {
    relay_->Command(R"({"op":"reset"})");
    relay_->Command(std::string(R"({"op":"mode")") + (*c.mode ? "," : "") + c.mode + "}");
    auto r = publish(relay_->URL(), note(c.alter));
    EXPECT_EQ(r.outcome, c.want) << c.label << ": " << r.detail;
    EXPECT_EQ(r.detail.substr(0, std::string(c.detail).size()), c.detail) << c.label << ": " << r.detail;
  }
}

TEST_F(PublishOnceTest, FailuresBeforeAnAnswer) {
  // Nothing listens.
  auto refused = publish("ws://127.0.0.1:1", note());
  EXPECT_EQ(refused.outcome, Outcome::Failed);
  EXPECT_EQ(refused.detail, "dial ws://127.0.0.1:1: Connection refused");

  // The address rule decides on the resolved address.
  PublishOnceOptions publicOnly;
  publicOnly.addressRule = net::PublicAddress;
  auto inside = publish(relay_->URL(), note(), publicOnly);
  EXPECT_EQ(inside.outcome, Outcome::Failed);
  EXPECT_EQ(inside.detail, "dial " + relay_->URL() + ": address 127.0.0.1 is not public");

  // A relay that never answers: the caller's signal ends the wait.
  relay_->Command(R"({"op":"mode","silent":true})");
  base::RunSignal signal;
  std::thread fire([&] {
    std::this_thread::sleep_for(300ms);
    signal.Fire();
  });
  auto start = std::chrono::steady_clock::now();
  auto silent = publish(relay_->URL(), note(), {}, &signal);
  fire.join();
  EXPECT_EQ(silent.outcome, Outcome::Failed);
  EXPECT_EQ(silent.detail, "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

}  // namespace
}  // namespace quorvel::nostr
