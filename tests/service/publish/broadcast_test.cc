#include "service/publish/broadcast.h"
#include "detect/verdict_text.h"
#include "service/publish/publication.h"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "nostr/client_test_relay.h"
#include "nostr/client_test_util.h"
#include "nostr/identity.h"
#include "nostr/nip19.h"
#include "service/log_capture.h"
#include "service/metrics/service_counters.h"
#include "command_output.h"
#include "test_paths.h"
#include "service/publish/rate_limiter.h"
#include "service/publish/verdict_rule.h"
#include "service/settings.h"
#include "service/watch/workers.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::TestRelay;
namespace asio = boost::asio;

grammar::Verdict aiVerdict(std::string trollLabel = "") {
  grammar::Verdict v;
  v.Confidence = 0.9;
  v.DeepWalk = 1.5;
  v.LongMissRate = 0.4;
  v.PassHits = {0.5, 0.625};
  v.Label = "AI (90%)";
  if (!trollLabel.empty()) {
    v.TrollScore = 0.01;  // below any threshold: the tag follows the label alone
    v.TrollLabel = std::move(trollLabel);
  }
  return v;
}

// A signed note by a fresh author.
std::shared_ptr<const nostr::Event> signedNote(std::string content) {
  auto id = nostr::NewIdentity();
  EXPECT_TRUE(id.has_value());
  nostr::Event ev;
  ev.Kind = 1;
  ev.CreatedAt = 1700000000;
  ev.Tags = nostr::Tags{};
  ev.Content = std::move(content);
  EXPECT_TRUE(nostr::Sign(ev, *id).has_value());
  return std::make_shared<const nostr::Event>(std::move(ev));
}

std::string ref(const nostr::Event& ev) {
  const std::vector<std::string> hint = {std::string(homeRelay)};
  return nostr::Nevent(ev.ID, hint, ev.Pubkey, ev.Kind).value_or("?");
}

TEST(VerdictContentTest, ThreeEndings) {
  const grammar::Verdict v = aiVerdict();
  const std::string text = v.String(detect::kProjectLink);
  const std::string digest(64, 'a');
  struct Case {
    const char* label;
    std::shared_ptr<const BlobInfo> blob;
    std::string want;
  };
  const Case cases[] = {
      {"no blob information", nullptr, text},
      {"empty digest", std::make_shared<BlobInfo>(BlobInfo{"", {"https://b.example/x"}, {}}), text},
      {"digest, no URL", std::make_shared<BlobInfo>(BlobInfo{digest, {}, {}}), text + "binary sha256: " + digest + "\n"},
      {"digest and URLs: the first is cited",
       std::make_shared<BlobInfo>(BlobInfo{digest, {"https://one.example/" + digest, "https://two.example/x"}, {}}),
       text + "binary sha256: " + digest + "\ndownload: https://one.example/" + digest + "\n"},
  };
  for (const auto& c : cases) {
    auto b = NewBroadcaster(NewRelayPool({}, 10), c.blob).value();
    EXPECT_EQ(b->verdictContent(v), c.want) << c.label;
  }
  EXPECT_TRUE(text.ends_with("\n" + std::string(detect::kProjectLink) + "\n")) << text;
}

// The tests' pools take loopback relays, as an operator's -allow-private-relays
// does, and their publications dial them (the address rule is injected).
std::shared_ptr<RelayPool> privatePool(std::vector<std::string_view> seeds) {
  return NewRelayPool(seeds, 10, PoolRules{.allowPrivate = true});
}

PublishOptions anyAddress() {
  PublishOptions opt;
  opt.connection.addressRule = nullptr;
  return opt;
}

// One relay for the suite, on 127.0.0.2. Each test resets it.
class PublishTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = TestRelay::Start({.host = "127.0.0.2"}).release(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(relay_, nullptr) << "the test relay did not start (node and tests/peers/node_modules needed)";
    ASSERT_NE(relay_->Command(R"({"op":"reset"})"), "");
  }

  // The verdicts the relay stored for `note`, found by their "e" tag.
  static std::vector<nostr::Event> storedReplies(const nostr::Event& note) {
    std::vector<nostr::Event> out;
    base::RunSignal signal;
    bool done = testing::RunCoro([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto c = co_await nostr::Connect(signal, relay_->URL());
      if (!c) {
        ADD_FAILURE() << c.error().Text();
        co_return;
      }
      testing::StartListen(ex, *c, signal);
      nostr::Filter f;
      f.Tags["e"] = {note.ID};
      std::vector<nostr::Filter> filters = {f};
      std::string sub = "replies";
      co_await (*c)->Subscribe(signal, sub, filters);
      while (auto ev = co_await testing::ReceiveWithin((*c)->Events, 1s)) out.push_back(**ev);
      co_await (*c)->Disconnect();
    });
    EXPECT_TRUE(done);
    return out;
  }

  static inline TestRelay* relay_ = nullptr;
};

TEST_F(PublishTest, SignedRepliesWithFreshKeysReachThePoolAndTheCountsAreLogged) {
  const std::string url = relay_->URL();
  LogCapture log;
  // The test relay, and a relay that refuses connections.
  const std::string refusing = "ws://127.0.0.3:1";
  auto pool = privatePool({url, refusing});
  ASSERT_EQ(pool->Size(), 2);
  auto blob = std::make_shared<BlobInfo>(BlobInfo{std::string(64, 'c'), {"https://blobs.example/c"}, {}});
  auto broadcaster = NewBroadcaster(pool, blob, anyAddress()).value();
  auto note = signedNote("a note that reads as machine-written, twice over");
  base::RunSignal signal;
  broadcaster->PublishVerdict(signal, note, aiVerdict());
  broadcaster->PublishVerdict(signal, note, aiVerdict("MANIPULATION (1%)"));
  ASSERT_TRUE(broadcaster->WaitIdle(30s));

  auto replies = storedReplies(*note);
  ASSERT_EQ(replies.size(), 2u) << log.Text();
  // The reply without the manipulation tag first.
  if (replies[0].Tags->size() > replies[1].Tags->size()) std::swap(replies[0], replies[1]);
  const nostr::Tags want = {
      {"e", note->ID, std::string(homeRelay), "reply"},
      {"p", note->Pubkey},
      {"t", "varnel"},
      {"t", "ai-detection"},
  };
  nostr::Tags wantTroll = want;
  wantTroll.push_back({"t", "troll-detection"});
  EXPECT_EQ(*replies[0].Tags, want);
  EXPECT_EQ(*replies[1].Tags, wantTroll);
  EXPECT_EQ(replies[0].Content, broadcaster->verdictContent(aiVerdict()));
  EXPECT_EQ(replies[1].Content, broadcaster->verdictContent(aiVerdict("MANIPULATION (1%)")));
  EXPECT_NE(replies[0].Pubkey, replies[1].Pubkey) << "two verdicts shared a key";
  EXPECT_NE(replies[0].Pubkey, note->Pubkey);
  for (const auto& r : replies) {
    EXPECT_EQ(r.Kind, 1);
    EXPECT_TRUE(nostr::Valid(r));
    EXPECT_LE(std::abs(r.CreatedAt - std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count()),
              60);
  }

  std::string text = log.Text();
  for (const auto& r : replies) {
    EXPECT_NE(text.find(" verdict nostr:" + ref(r) + "\n"), std::string::npos) << text;
  }
  EXPECT_EQ(log.Count(" broadcasting to 2 relays for event " + note->ID.substr(0, 12) + "\n"), 2u) << text;
  EXPECT_EQ(log.Count(" result: accepted=1 rejected=0 failed=1 (of 2 relays) re: nostr:" + ref(*note) + "\n"), 2u)
      << text;
}

// Pool relays are named by strangers: by default a publication dials only
// public addresses, whatever the name resolves to, and counts the others as
// failed without connecting.
TEST_F(PublishTest, PrivateAddressesAreNotDialledByDefault) {
  LogCapture log;
  const std::string before = TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "connections");
  auto pool = privatePool({relay_->URL(), "ws://localhost:" + std::to_string(relay_->Port())});
  auto broadcaster = NewBroadcaster(pool, nullptr).value();
  auto note = signedNote("no verdict may reach inside");
  base::RunSignal signal;
  broadcaster->PublishVerdict(signal, note, aiVerdict());
  ASSERT_TRUE(broadcaster->WaitIdle(30s));
  EXPECT_EQ(log.Count(" result: accepted=0 rejected=0 failed=2 (of 2 relays) re: nostr:" + ref(*note) + "\n"), 1u)
      << log.Text();
  EXPECT_EQ(TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "connections"), before);
}

TEST_F(PublishTest, EmptyPoolReportsZeroOfZero) {
  LogCapture log;
  auto broadcaster = NewBroadcaster(NewRelayPool({}, 10), nullptr).value();
  auto note = signedNote("nobody to tell");
  base::RunSignal signal;
  broadcaster->PublishVerdict(signal, note, aiVerdict());
  ASSERT_TRUE(broadcaster->WaitIdle(5s));
  std::string text = log.Text();
  EXPECT_NE(text.find(" broadcasting to 0 relays for event " + note->ID.substr(0, 12) + "\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find(" result: accepted=0 rejected=0 failed=0 (of 0 relays) re: nostr:" + ref(*note) + "\n"),
            std::string::npos)
      << text;
}

// The executor that publication tasks run on in the tests below.
struct Executor {
  Executor() : guard(io.get_executor()), thread([this] { io.run(); }) {}
  ~Executor() {
    guard.reset();
    thread.join();
  }
  asio::io_context io{1};
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::thread thread;
};

TEST_F(PublishTest, EachRelayCountsOnceByItsAnswer) {
  auto good = signedNote("accepted as it is");
  // Altered after signing: the relay answers "OK" false.
  auto altered = std::make_shared<nostr::Event>(*signedNote("signed, then altered"));
  altered->Content += "!";
  struct Case {
    const char* label;
    const char* mode;  // the relay's mode, as fields of the command
    std::shared_ptr<const nostr::Event> event;
    std::vector<std::string> urls;
    int accepted, rejected, failed;
  };
  const std::string url = relay_->URL();
  const Case cases[] = {
      {"accepted", "", good, {url}, 1, 0, 0},
      {"OK false", "", altered, {url}, 0, 1, 0},
      {"unreachable", "", good, {"ws://127.0.0.2:1"}, 0, 0, 1},
      {"not a relay URL", "", good, {"https://127.0.0.2"}, 0, 0, 1},
      {"stores but never answers", R"(,"noOk":true)", signedNote("stored quietly"), {url}, 0, 0, 1},
      {"silent", R"(,"silent":true)", good, {url, url, url}, 0, 0, 3},
  };
  for (const auto& c : cases) {
    relay_->Command(R"({"op":"reset"})");
    relay_->Command(std::string(R"({"op":"mode")") + c.mode + "}");
    Executor ex;
    base::RunSignal signal;
    PublishOptions opt = anyAddress();
    // Long enough for a loaded machine to answer; the silent cases wait it out.
    opt.limits.perRelay = 1500ms;
    auto pub = StartPublication(ex.io.get_executor(), signal, nullptr, c.urls, c.event, opt);
    EXPECT_TRUE(pub->WaitAll(10s)) << c.label;
    EXPECT_EQ(pub->accepted.load(), c.accepted) << c.label;
    EXPECT_EQ(pub->rejected.load(), c.rejected) << c.label;
    EXPECT_EQ(pub->failed.load(), c.failed) << c.label;
  }
}

TEST_F(PublishTest, SilentRelayFailsOnlyWhenItsTimeIsUp) {
  relay_->Command(R"({"op":"mode","silent":true})");
  Executor ex;
  base::RunSignal signal;
  PublishOptions opt = anyAddress();
  opt.limits.perRelay = 1500ms;
  auto pub = StartPublication(ex.io.get_executor(), signal, nullptr, {relay_->URL()}, signedNote("hello?"), opt);
  EXPECT_FALSE(pub->WaitAll(300ms)) << "counted before the relay's time was up";
  EXPECT_EQ(pub->failed.load(), 0);
  EXPECT_TRUE(pub->WaitAll(10s));
  EXPECT_EQ(pub->failed.load(), 1);
}

TEST_F(PublishTest, CancellationFailsEveryOutstandingRelayAtOnce) {
  relay_->Command(R"({"op":"mode","silent":true})");
  Executor ex;
  base::RunSignal signal;
  PublishOptions opt = anyAddress();  // the real 10 s per relay
  const std::string url = relay_->URL();
  auto pub = StartPublication(ex.io.get_executor(), signal, nullptr, {url, url, url, "ws://127.0.0.2:1"},
                              signedNote("cut short"), opt);
  EXPECT_FALSE(pub->WaitAll(200ms));
  signal.Fire();
  EXPECT_TRUE(pub->WaitAll(5s)) << "relays still outstanding after the signal fired";
  EXPECT_EQ(pub->failed.load(), 4);
  EXPECT_EQ(pub->accepted.load() + pub->rejected.load(), 0);
  // A signal that fired before the start fails everything at once too.
  auto late = StartPublication(ex.io.get_executor(), signal, nullptr, {url}, signedNote("too late"), opt);
  EXPECT_TRUE(late->WaitAll(5s));
  EXPECT_EQ(late->failed.load(), 1);
}

// The counts are logged at the verdict's limit, before the relay's own: the
// tasks outlive the logged counts, the caller's signal and the event, and
// nothing reports them later.
TEST_F(PublishTest, TasksThatOutliveTheWaitAreSafeAndUnreported) {
  relay_->Command(R"({"op":"mode","silent":true})");
  const std::string url = relay_->URL();
  LogCapture log;
  PublishOptions opt = anyAddress();
  opt.limits = {.perRelay = 600ms, .perVerdict = 100ms};
  {
    auto broadcaster = NewBroadcaster(privatePool({url}), nullptr, opt).value();
    {
      base::RunSignal signal;
      auto note = signedNote("waited for briefly");
      broadcaster->PublishVerdict(signal, note, aiVerdict());
      EXPECT_TRUE(broadcaster->WaitIdle(5s));
      EXPECT_NE(log.Text().find(" result: accepted=0 rejected=0 failed=0 (of 1 relays) re: nostr:" + ref(*note)),
                std::string::npos)
          << log.Text();
    }
    std::this_thread::sleep_for(1200ms);  // the task meets its own limit after the caller is gone
    // Left behind again; this time the broadcaster goes first and ends it.
    opt.limits.perRelay = 10s;
    auto second = NewBroadcaster(privatePool({url}), nullptr, opt).value();
    base::RunSignal signal;
    second->PublishVerdict(signal, signedNote("and again"), aiVerdict());
    auto start = std::chrono::steady_clock::now();
    second.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "closing waited for a left-behind relay";
  }
  EXPECT_EQ(log.Count(" result: "), 2u) << log.Text();
}

// A listener on 127.0.0.2 that never answers: it notes the path of each
// connection's opening request, in the order they come, and holds the
// connection until the other side closes it.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0)) {
    accept();
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SilentListener() {
    io_.stop();
    thread_.join();
  }
  std::string URL(const std::string& path) const {
    return "ws://127.0.0.2:" + std::to_string(acceptor_.local_endpoint().port()) + "/" + path;
  }
  std::vector<std::string> Paths() {
    std::lock_guard lock(mu_);
    return paths_;
  }

 private:
  struct Peer {
    explicit Peer(asio::ip::tcp::socket s) : socket(std::move(s)) {}
    asio::ip::tcp::socket socket;
    asio::streambuf in;
    char drain[256];
  };
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, asio::ip::tcp::socket socket) {
      if (ec) return;
      auto peer = std::make_shared<Peer>(std::move(socket));
      asio::async_read_until(peer->socket, peer->in, "\r\n", [this, peer](boost::system::error_code ec, size_t) {
        if (ec) return;
        std::string line(asio::buffers_begin(peer->in.data()), asio::buffers_end(peer->in.data()));
        auto from = line.find(" /") + 2;  // "GET /<path> HTTP/1.1"
        {
          std::lock_guard lock(mu_);
          paths_.push_back(line.substr(from, line.find(' ', from) - from));
        }
        drainUntilClosed(peer);
      });
      accept();
    });
  }
  static void drainUntilClosed(std::shared_ptr<Peer> peer) {
    peer->socket.async_read_some(asio::buffer(peer->drain), [peer](boost::system::error_code ec, size_t) {
      if (!ec) drainUntilClosed(peer);
    });
  }

  asio::io_context io_{1};
  asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> paths_;
};

// At most the budget's connections are in flight; relays get theirs in the
// pool's order, verdicts in flight take turns at each slot given back, and
// relays still waiting when the verdict's time is up are failed without
// being dialled.
TEST(PublishBudgetTest, AtMostTheBudgetInFlightSharedInTurns) {
  SilentListener listener;
  auto note = signedNote("in turn");
  auto urls = [&](const char* prefix, int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(listener.URL(prefix + std::to_string(i)));
    return out;
  };
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  Executor ex;
  base::RunSignal signal;

  // Three slots, eight relays, a verdict's time shorter than a relay's: the
  // first three are dialled, the other five fail when the verdict's time is up.
  PublishOptions opt = anyAddress();
  opt.maxInFlight = 3;
  opt.limits = {.perRelay = 900ms, .perVerdict = 300ms};
  auto pub = StartPublication(ex.io.get_executor(), signal, nullptr, urls("r", 8), note, opt);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(pub->failed.load(), 5) << "relays without a slot were not failed at the verdict's limit";
  EXPECT_TRUE(pub->WaitAll(5s));
  EXPECT_EQ(pub->failed.load(), 8);
  EXPECT_EQ(sorted(listener.Paths()), (std::vector<std::string>{"r0", "r1", "r2"}));

  // Two slots, a verdict of four stalled relays holding both, and a verdict
  // of two that starts after it: each slot given back goes to the verdicts
  // in turn, so the second one does not wait for the first one's tail.
  auto budget = std::make_shared<ConnectionBudget>(2);
  opt.limits = {.perRelay = 300ms, .perVerdict = 10s};
  auto first = StartPublication(ex.io.get_executor(), signal, nullptr, urls("a", 4), note, opt, budget);
  auto second = StartPublication(ex.io.get_executor(), signal, nullptr, urls("b", 2), note, opt, budget);
  EXPECT_TRUE(first->WaitAll(10s));
  EXPECT_TRUE(second->WaitAll(10s));
  auto paths = listener.Paths();
  ASSERT_EQ(paths.size(), 9u);
  EXPECT_EQ(sorted({paths[3], paths[4]}), (std::vector<std::string>{"a0", "a1"}));
  EXPECT_EQ(sorted({paths[5], paths[6]}), (std::vector<std::string>{"a2", "b0"}));
  EXPECT_EQ(sorted({paths[7], paths[8]}), (std::vector<std::string>{"a3", "b1"}));
  // Every slot comes back once the connections are gone (looked at on the
  // budget's own executor).
  std::this_thread::sleep_for(200ms);
  std::promise<std::pair<size_t, size_t>> state;
  asio::post(ex.io, [&] { state.set_value({budget->Free(), budget->Waiting()}); });
  EXPECT_EQ(state.get_future().get(), (std::pair<size_t, size_t>{2, 0}));
}

// A worker never waits for a publication: with every relay of the pool
// taking connections and never answering, the six tokens of a quiet minute
// still leave the worker free to judge every other note at once; the counts
// of each verdict are logged later, by the publication itself, and shutdown
// waits for them.
TEST(PublishWithoutWaitingTest, WorkersKeepJudgingWhileRelaysNeverAnswer) {
  SilentListener silent[3];
  LogCapture log;
  const std::string urls[3] = {silent[0].URL(""), silent[1].URL(""), silent[2].URL("")};
  auto pool = privatePool({urls[0], urls[1], urls[2]});
  ASSERT_EQ(pool->Size(), 3);
  PublishOptions opt = anyAddress();  // the real 10 s per relay and 30 s per verdict
  auto broadcaster = NewBroadcaster(pool, nullptr, opt).value();
  // Six tokens, as after a quiet minute at the default rate.
  auto now = std::chrono::steady_clock::now();
  auto limiter = NewRateLimiter(6, [&] { return now; });
  now += std::chrono::minutes(1);
  const VerdictRule rule{0.5, 0.05, false};
  base::RunSignal signal;

  constexpr int kNotes = 40;
  WorkQueue work(kWorkCapacity);
  std::vector<std::shared_ptr<const nostr::Event>> notes;
  for (int i = 0; i < kNotes; ++i) {
    notes.push_back(signedNote("note " + std::to_string(i)));
    ASSERT_TRUE(work.TryPush(notes.back()));
  }
  work.Close();
  std::atomic<int> judged{0}, published{0};
  std::thread worker([&] {
    workerLoop(
        0, work, signal, false,
        [&](std::stop_token, std::string_view) {
          judged.fetch_add(1);
          return aiVerdict();
        },
        [&](const std::shared_ptr<const nostr::Event>& note, const grammar::Verdict& verdict) {
          if (actOnVerdict(*note, verdict, rule, *limiter,
                           [&] { broadcaster->PublishVerdict(signal, note, verdict); })) {
            published.fetch_add(1);
          }
        });
  });
  worker.join();
  // Every note was judged and six verdicts went out, while none of their
  // publications had ended: the worker never waited for one.
  EXPECT_EQ(judged.load(), kNotes);
  EXPECT_EQ(published.load(), 6);
  EXPECT_EQ(log.Count(" result: "), 0u) << log.Text();
  EXPECT_FALSE(broadcaster->WaitIdle(200ms)) << "the silent relays answered";
  std::this_thread::sleep_for(300ms);
  for (auto& l : silent) EXPECT_EQ(l.Paths().size(), 6u) << "every verdict dials every relay of the pool";

  // Shutdown: the fired signal fails the outstanding relays at once, and
  // each publication logs its counts.
  signal.Fire();
  EXPECT_TRUE(broadcaster->WaitIdle(5s));
  EXPECT_EQ(log.Count(" result: accepted=0 rejected=0 failed=3 (of 3 relays) re: nostr:"), 6u) << log.Text();
}

// A relay that takes the connection but never answers the upgrade gives its
// slot back at the upgrade limit, long before its own: the honest relay
// behind it in the one slot gets the verdict well within the relay limit.
TEST_F(PublishTest, StalledUpgradeGivesItsSlotBack) {
  SilentListener stalled;
  Executor ex;
  base::RunSignal signal;
  PublishOptions opt = anyAddress();
  opt.maxInFlight = 1;
  opt.limits = {.perRelay = 5s, .perVerdict = 20s, .upgrade = 200ms};
  std::vector<std::string> reported;
  std::mutex mu;
  RelayReport report = [&](const std::string& url, RelayOutcome outcome, std::chrono::steady_clock::duration) {
    std::lock_guard lock(mu);
    reported.push_back(url + (outcome == RelayOutcome::Accepted ? " accepted" : " failed"));
  };
  std::vector<PublishTarget> targets = {{stalled.URL("s0"), "stranger", false},
                                        {stalled.URL("s1"), "stranger", false},
                                        {relay_->URL(), "", true}};
  auto start = std::chrono::steady_clock::now();
  auto pub = StartPublication(ex.io.get_executor(), signal, nullptr, targets, signedNote("past the stall"), opt,
                              nullptr, report);
  EXPECT_TRUE(pub->WaitAll(10s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the stalled upgrades held the slot";
  EXPECT_EQ(pub->accepted.load(), 1);
  EXPECT_EQ(pub->failed.load(), 2);
  std::lock_guard lock(mu);
  EXPECT_EQ(reported, (std::vector<std::string>{stalled.URL("s0") + " failed", stalled.URL("s1") + " failed",
                                                relay_->URL() + " accepted"}));
}

// With the operator's key, each verdict is also published as a NIP-32 label
// after its reply, through the same pool; a client reads it back with
// nostr-tools by author and "#L" namespace, and it verifies.
TEST_F(PublishTest, OperatorLabelsReachThePoolAndReadBackWithNostrTools) {
  LogCapture log;
  auto key = nostr::NewIdentity();
  ASSERT_TRUE(key.has_value());
  PublishOptions opt = anyAddress();
  opt.labels.key = std::make_shared<const nostr::Identity>(*key);
  opt.labels.labelNamespace = "org.quorvel.test";
  ServiceCounters counters;
  opt.counters = &counters;
  auto blob = std::make_shared<BlobInfo>(BlobInfo{std::string(64, 'd'), {}, {}});
  auto broadcaster = NewBroadcaster(privatePool({relay_->URL()}), blob, opt).value();
  auto note = signedNote("a note that gets a label from the operator");
  base::RunSignal signal;
  broadcaster->PublishVerdict(signal, note, aiVerdict("MANIPULATION (1%)"));
  ASSERT_TRUE(broadcaster->WaitIdle(30s));
  EXPECT_EQ(log.Count(" result: accepted=1 rejected=0 failed=0 (of 1 relays) re: nostr:" + ref(*note) + "\n"), 1u)
      << log.Text();
  EXPECT_EQ(log.Count(" label: accepted=1 rejected=0 failed=0 (of 1 relays) re: nostr:" + ref(*note) + "\n"),
            1u)
      << log.Text();
  EXPECT_EQ(counters.verdictsPublished.Value(), 1u);
  EXPECT_EQ(counters.labelsPublished.Value(), 1u);
  EXPECT_EQ(counters.relayAccepted.Value(), 2u);
  EXPECT_EQ(counters.verdictsFailed.Value() + counters.labelsFailed.Value(), 0u);

  const std::string cmd = "node " + testing::SourceDir() + "/tests/peers/read_labels.mjs " + relay_->URL() + " " +
                          key->PubKey + " org.quorvel.test";
  const testing::CommandResult labels = testing::RunCommand(cmd);
  const std::string& out = labels.out;
  ASSERT_EQ(labels.status, 0) << out;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(out).get(doc), simdjson::SUCCESS) << out;
  simdjson::dom::array events, valid;
  ASSERT_EQ(doc["events"].get(events), simdjson::SUCCESS) << out;
  ASSERT_EQ(doc["valid"].get(valid), simdjson::SUCCESS) << out;
  ASSERT_EQ(events.size(), 1u) << out;
  bool verified = false;
  ASSERT_EQ(valid.at(0).get(verified), simdjson::SUCCESS);
  EXPECT_TRUE(verified) << out;
  simdjson::dom::element label;
  ASSERT_EQ(events.at(0).get(label), simdjson::SUCCESS);
  EXPECT_EQ(label["kind"].get_int64().value(), 1985);
  EXPECT_EQ(std::string(label["pubkey"].get_string().value()), key->PubKey);
  EXPECT_EQ(std::string(label["content"].get_string().value()),
            "confidence 90%, manipulation 1%; quorvel sha256 " + std::string(64, 'd'));
  std::vector<std::vector<std::string>> tags;
  simdjson::dom::array tagArray;
  ASSERT_EQ(label["tags"].get(tagArray), simdjson::SUCCESS);
  for (simdjson::dom::element tag : tagArray) {
    std::vector<std::string> t;
    simdjson::dom::array fields;
    ASSERT_EQ(tag.get(fields), simdjson::SUCCESS);
    for (simdjson::dom::element v : fields) t.emplace_back(std::string_view(v.get_string().value()));
    tags.push_back(std::move(t));
  }
  const std::string hint(homeRelay);
  EXPECT_EQ(tags, (std::vector<std::vector<std::string>>{{"L", "org.quorvel.test"},
                                                         {"l", "ai", "org.quorvel.test"},
                                                         {"l", "manipulation", "org.quorvel.test"},
                                                         {"e", note->ID, hint},
                                                         {"p", note->Pubkey, hint}}))
      << out;
}

// The broadcaster hands every outcome to the pool: a relay that keeps
// failing is evicted after its streak, and the next verdict no longer
// dials it.
TEST_F(PublishTest, FailingRelaysLeaveThePool) {
  LogCapture log;
  PoolRules rules{.allowPrivate = true};
  rules.history.evictAfter = 2;
  rules.history.evictSpan = std::chrono::steady_clock::duration::zero();
  auto pool = NewRelayPool(std::vector<std::string_view>{relay_->URL()}, 10, rules);
  nostr::Event list;
  list.Kind = 10002;
  list.Pubkey = std::string(64, 'b');
  list.Tags = nostr::Tags{{"r", "ws://127.0.0.2:1"}};
  ASSERT_EQ(pool->Ingest(list).added, 1);
  PublishOptions opt = anyAddress();
  auto broadcaster = NewBroadcaster(pool, nullptr, opt).value();
  base::RunSignal signal;
  for (int i = 0; i < 3; ++i) {
    broadcaster->PublishVerdict(signal, signedNote("verdict " + std::to_string(i)), aiVerdict());
    ASSERT_TRUE(broadcaster->WaitIdle(30s));
  }
  EXPECT_EQ(log.Count(" result: accepted=1 rejected=0 failed=1 (of 2 relays) re: "), 2u) << log.Text();
  EXPECT_EQ(log.Count(" result: accepted=1 rejected=0 failed=0 (of 1 relays) re: "), 1u) << log.Text();
  EXPECT_EQ(pool->Size(), 1);
  EXPECT_EQ(pool->Ingest(list).added, 0) << "an evicted relay came back before its back-off";
}

}  // namespace
}  // namespace quorvel::service
