#include "nostr/connection.h"

#include <gtest/gtest.h>

#include <boost/asio/this_coro.hpp>

#include <string>
#include <vector>

#include "nostr/client.h"
#include "nostr/client_test_util.h"
#include "nostr/hostile_upgrade_peer.h"
#include "nostr/publish_once.h"

namespace quorvel::nostr {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::HostileUpgradePeer;
using testing::RunCoro;
using Kind = HostileUpgradePeer::Kind;
using Outcome = PublishOnceResult::Outcome;

const std::string kMessage = R"(["EVENT",{"id":"00"}])";

// A publish-only connection reads at most its budget, from the first byte of
// the upgrade answer on: an answer that never ends, a refusal with a large
// body and a ping flood all fail it as soon as the budget is spent, with the
// budget named, and the peer had far more to send. A ping flood ends sooner
// still, at the control-frame rate.
TEST(ReadLimitsTest, PublishOnlyConnectionsSpendOneBudget) {
  struct Case {
    const char* label;
    Kind kind;
    size_t maxControlFrames;
    std::string cause;  // after "dial <url>: " for a failed upgrade
    bool upgradeFails;
  };
  const Case cases[] = {
      {"endless chunk header", Kind::EndlessChunkHeader, 16, "upgrade answer over 65536 bytes", true},
      {"endless trailer", Kind::EndlessTrailer, 16, "upgrade answer over 65536 bytes", true},
      {"large refusal", Kind::LargeRefusal, 16, "upgrade answer over 65536 bytes", true},
      {"ping flood", Kind::PingFlood, 16, "relay sent over 16 control frames in 10s", false},
      {"ping flood, no rate", Kind::PingFlood, 0, "relay sent over 65536 bytes", false},
  };
  for (const auto& c : cases) {
    base::RunSignal signal;
    std::vector<PublishOnceResult> reports;
    size_t written = 0;
    std::string url;
    bool done = RunCoro(
        [&]() -> asio::awaitable<void> {
          HostileUpgradePeer peer(co_await asio::this_coro::executor, c.kind);
          url = peer.URL();
          PublishOnceOptions opt;
          opt.handshakeTimeout = 10s;
          opt.maxControlFrames = c.maxControlFrames;
          co_await PublishOnce(signal, url, kMessage, "00", opt,
                               [&](const PublishOnceResult& r) { reports.push_back(r); });
          written = peer.Written();
        },
        15s);
    ASSERT_TRUE(done) << c.label;
    ASSERT_EQ(reports.size(), 1u) << c.label;
    EXPECT_EQ(reports[0].outcome, Outcome::Failed) << c.label;
    std::string want = c.upgradeFails ? "dial " + url + ": " + c.cause : c.cause;
    EXPECT_EQ(reports[0].detail, want) << c.label;
    EXPECT_GT(written, 64u * 1024) << c.label << ": the peer stopped early";
  }
}

// The relay client (the watch connection) caps the upgrade answer too, and
// ends a connection whose relay pings without pause.
TEST(ReadLimitsTest, ClientCapsTheUpgradeAndTheControlFrameRate) {
  base::RunSignal signal;
  bool done = RunCoro(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        for (Kind kind : {Kind::EndlessChunkHeader, Kind::EndlessTrailer, Kind::LargeRefusal}) {
          HostileUpgradePeer peer(ex, kind);
          auto c = co_await Connect(signal, peer.URL());
          if (c) {
            ADD_FAILURE() << peer.URL() << ": connected";
            continue;
          }
          EXPECT_EQ(c.error().Text(), "dial " + peer.URL() + ": upgrade answer over 65536 bytes");
        }

        HostileUpgradePeer flood(ex, Kind::PingFlood);
        auto c = co_await Connect(signal, flood.URL());
        if (!c) {
          ADD_FAILURE() << c.error().Text();
          co_return;
        }
        base::Error ended = co_await (*c)->Listen(signal);
        EXPECT_EQ(ended.Text(), "relay sent over 32 control frames in 10s");
        co_await (*c)->Disconnect();
      },
      15s);
  EXPECT_TRUE(done);
}

// Below the rate, pings are answered and the connection lives on.
TEST(ReadLimitsTest, ControlFramesBelowTheRateAreAnswered) {
  base::RunSignal signal;
  bool done = RunCoro(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        HostileUpgradePeer flood(ex, Kind::PingFlood);
        ClientOptions generous;
        generous.maxControlFrames = 0;  // no limit
        generous.closeTimeout = 200ms;  // the peer never answers a close
        auto c = co_await Connect(signal, flood.URL(), generous);
        if (!c) {
          ADD_FAILURE() << c.error().Text();
          co_return;
        }
        auto listen = testing::StartListen(ex, *c, signal);
        // Well past 32 pings, and the connection still reads.
        EXPECT_TRUE(co_await testing::Eventually([&] { return flood.Written() > 100000; }));
        EXPECT_FALSE(listen->ended);
        co_await (*c)->Disconnect();
      },
      15s);
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace quorvel::nostr
