// The answerer in-process against the loopback test relay: a flood of
// requests from many keys and two threads at once is answered within the
// limits, with one judgement per note, each answer signed by the operator
// and threaded under its request. (Also run under ThreadSanitizer.)
#include "service/answer/answerer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "nostr/client_test_relay.h"
#include "nostr/identity.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

nostr::Event signedNote(const nostr::Identity& who, std::string content, nostr::Tags tags, int64_t serial) {
  nostr::Event ev;
  ev.Kind = 1;
  ev.CreatedAt = 1700000000 + serial;
  ev.Tags = std::move(tags);
  ev.Content = std::move(content);
  EXPECT_TRUE(nostr::Sign(ev, who).has_value());
  return ev;
}

TEST(AnswererTest, AFloodFromTwoThreadsIsAnsweredWithinTheLimits) {
  auto relay = testing::TestRelay::Start({});
  ASSERT_NE(relay, nullptr) << "cannot start the test relay (node and tests/peers installed?)";
  auto op = std::make_shared<const nostr::Identity>(*nostr::NewIdentity());
  auto author = *nostr::NewIdentity();
  // Three notes on the relay; requests ask about them round-robin.
  std::vector<nostr::Event> targets;
  std::string stored = "[";
  for (int i = 0; i < 3; ++i) {
    targets.push_back(signedNote(author, "a note long enough to judge, number " + std::to_string(i), nostr::Tags{}, i));
    stored += (i ? "," : "") + nostr::EncodeEvent(targets.back());
  }
  ASSERT_EQ(testing::TestRelay::Field(relay->Command(R"({"op":"store","events":)" + stored + "]}"), "stored"), "3");

  std::atomic<int> judged{0};
  std::mutex mu;
  std::vector<std::shared_ptr<const nostr::Event>> answers;
  ServiceCounters counters;
  AnswerOptions o;
  o.key = op;
  o.watchRelays = {relay->URL()};
  o.minContent = 10;
  o.allowPrivate = true;
  o.counters = &counters;
  o.rates.overall = 20;
  o.judge = [&](std::stop_token, std::string_view) {
    judged.fetch_add(1);
    grammar::Verdict v;
    v.Label = "HUMAN (90%)";
    v.Human = true;
    return v;
  };
  o.verdictText = [](const grammar::Verdict& v) { return "verdict: " + v.Label; };
  o.publish = [&](std::shared_ptr<const nostr::Event> ev, std::vector<PublishTarget> to, const std::string&) {
    EXPECT_EQ(to.size(), 1u);
    std::lock_guard lock(mu);
    answers.push_back(std::move(ev));
  };
  base::RunSignal signal;
  auto made = Answerer::Start(signal, std::move(o));
  ASSERT_TRUE(made.has_value());
  std::unique_ptr<Answerer> answerer = std::move(*made);

  // 200 askers, 1,000 requests, from two threads at once.
  std::vector<nostr::Identity> askers;
  for (int i = 0; i < 200; ++i) askers.push_back(*nostr::NewIdentity());
  std::vector<std::shared_ptr<const nostr::Event>> requests;
  for (int i = 0; i < 1000; ++i) {
    const nostr::Event& target = targets[i % 3];
    requests.push_back(std::make_shared<const nostr::Event>(signedNote(
        askers[i % 200], "is this a machine? #" + std::to_string(i),
        nostr::Tags{{"e", target.ID, "", "root"}, {"p", op->PubKey}}, 1000 + i)));
  }
  auto feed = [&](size_t from) {
    for (size_t i = from; i < requests.size(); i += 2) answerer->Take(requests[i], relay->URL());
  };
  std::thread other(feed, 1);
  feed(0);
  other.join();
  EXPECT_EQ(counters.requests.Value(), 1000u);
  EXPECT_EQ(counters.answersRateLimited.Value(), 980u);

  // The 20 answers arrive; nothing more comes.
  for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
    {
      std::lock_guard lock(mu);
      if (answers.size() == 20) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  answerer.reset();  // ends and joins its thread
  ASSERT_EQ(answers.size(), 20u);
  EXPECT_EQ(counters.answers.Value(), 20u);
  // One judgement per asked-about note, however many asked.
  EXPECT_EQ(judged.load(), 3);
  std::map<std::string, int> perAsker;
  for (const auto& a : answers) {
    EXPECT_TRUE(nostr::Valid(*a));
    EXPECT_EQ(a->Pubkey, op->PubKey);
    EXPECT_EQ(a->Content, "verdict: HUMAN (90%)");
    ASSERT_TRUE(a->Tags.has_value());
    ASSERT_EQ(a->Tags->size(), 3u);
    EXPECT_EQ((*a->Tags)[1].at(3), "reply");
    ++perAsker[a->Tags->back().at(1)];
  }
  for (const auto& [asker, n] : perAsker) EXPECT_LE(n, 2) << asker;
}

}  // namespace
}  // namespace quorvel::service
