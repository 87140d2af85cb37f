// The whole service answering people who ask it, all of them nostr-tools
// clients on a loopback relay: a reply that mentions the operator, a quote
// (a nostr:nevent reference), a note no relay has, a note too short to
// judge, a mention in passing, an asker over their limit, and a relay hint
// on a private address, which is never dialled. Each answer is fetched back
// with nostr-tools, verified, checked for its NIP-10 threading and compared
// with what -judge prints for the same note.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <simdjson.h>

#include "nostr/client_test_relay.h"
#include "service/end_to_end_fixture.h"
#include "service/people_peer.h"
#include "service/service_process.h"
#include "command_output.h"
#include "test_paths.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::PeoplePeer;
using testing::TestRelay;

const std::string kMachineLike = "extraordinarily complicated sentences throughout documentation";
const std::string kHumanLike = "a a a a a a a a a a a a";

class AnswerEndToEndTest : public testing::EndToEndFixture {
 protected:
  AnswerEndToEndTest() : EndToEndFixture("quorvel_answer") {}

  void SetUp() override {
    EndToEndFixture::SetUp();
    people_ = PeoplePeer::Start();
    ASSERT_NE(people_, nullptr) << "cannot start tests/peers/people.mjs";
    op_ = people_->NewPerson();
    dir_ = std::filesystem::temp_directory_path() / ("quorvel-answer-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    keyFile_ = dir_ + "/operator.key";
    std::ofstream(keyFile_) << op_.secret << "\n";
    chmod(keyFile_.c_str(), 0600);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // What `-judge` prints for `text`.
  std::string judged(const std::string& text) {
    std::ofstream(dir_ + "/note.txt") << text;
    std::string cmd = testing::BinaryDir() + "/src/service/quorvel -memory " + store_ +
                      " -passes 1 -judge " + dir_ + "/note.txt";
    return testing::RunCommand(cmd).out;
  }

  // Publishes a note as `who`; returns its id.
  std::string publish(const PeoplePeer::Person& who, const std::string& eventJson) {
    simdjson::dom::parser p;
    std::string answer = people_->Publish(who, {relay_->URL()}, eventJson);
    std::string_view id;
    if (p.parse(answer)["event"]["id"].get(id) != simdjson::SUCCESS) ADD_FAILURE() << answer;
    return std::string(id);
  }

  // The operator's answer to `requestID`, read back with nostr-tools.
  struct Answer {
    bool found = false, verified = false;
    std::vector<std::vector<std::string>> tags;
    std::string content;
  };
  Answer answerTo(const std::string& requestID) {
    std::string got = people_->Query({relay_->URL()},
                                     R"({"kinds":[1],"authors":[")" + op_.pubkey + R"("],"#e":[")" + requestID + R"("]})",
                                     1, 20000);
    Answer a;
    simdjson::dom::parser p;
    auto doc = p.parse(got);
    simdjson::dom::array events;
    if (doc["events"].get(events) != simdjson::SUCCESS || events.size() == 0) return a;
    a.found = true;
    a.verified = bool(doc["verified"].at(0));
    auto ev = events.at(0);
    a.content = std::string(std::string_view(ev["content"]));
    for (auto tag : simdjson::dom::array(ev["tags"])) {
      std::vector<std::string> t;
      for (auto v : simdjson::dom::array(tag)) t.emplace_back(std::string_view(v));
      a.tags.push_back(t);
    }
    return a;
  }

  std::unique_ptr<PeoplePeer> people_;
  PeoplePeer::Person op_;
  std::string dir_, keyFile_;
};

TEST_F(AnswerEndToEndTest, PeopleAskAndGetThreadedVerdictsWithinTheirLimits) {
  // A relay on a private address that holds a note: a hint to it is never dialled.
  auto hidden = TestRelay::Start({.host = "127.0.0.2"});
  ASSERT_NE(hidden, nullptr);
  const std::string url = relay_->URL();
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-min-content", "10", "-threshold", "0.5",
                                   "-rate-limit", "600", "-workers", "1", "-label-key", keyFile_,
                                   "-answer-mentions", "-verbose", "-watch", url});
  ASSERT_TRUE(service.Started());
  ASSERT_NE(service.WaitFor("answers: answering requests that mention " + op_.pubkey), std::string::npos)
      << service.Log();
  size_t at = service.WaitFor("connected to " + url, 60s);
  ASSERT_NE(at, std::string::npos) << service.Log();

  auto author = people_->NewPerson();
  auto asker = people_->NewPerson();
  auto other = people_->NewPerson();
  const std::string pOp = R"(["p",")" + op_.pubkey + R"("])";

  // A reply to a note, mentioning the operator.
  const std::string machine = publish(author, R"({"kind":1,"content":")" + kMachineLike + R"("})");
  const std::string reply = publish(asker, R"({"kind":1,"content":"is this written by a machine?","tags":[["e",")" +
                                               machine + R"(",")" + url + R"(","root"],["p",")" + author.pubkey +
                                               R"("],)" + pOp + "]}");
  Answer a = answerTo(reply);
  if (!a.found) service.WaitFor("answer result: ", 5s);  // so that the log below shows what happened
  ASSERT_TRUE(a.found) << service.Log();
  EXPECT_TRUE(a.verified);
  EXPECT_EQ(a.content, judged(kMachineLike));
  EXPECT_NE(a.content.find("binary sha256: "), std::string::npos) << a.content;
  EXPECT_EQ(a.tags, (std::vector<std::vector<std::string>>{
                        {"e", machine, url, "root"}, {"e", reply, url, "reply"}, {"p", asker.pubkey}}));

  // A quote: a note whose content names the note by nevent (nostr-tools'
  // encoding), starting its own thread; a human verdict is answered too.
  const std::string human = publish(author, R"({"kind":1,"content":")" + kHumanLike + R"("})");
  simdjson::dom::parser p;
  std::string nevent(std::string_view(p.parse(people_->Command(
      R"({"op":"nevent","id":")" + human + R"(","relays":[")" + url + R"("],"author":")" + author.pubkey + R"("})"))["ref"]));
  const std::string quote = publish(other, R"({"kind":1,"content":"and this one? nostr:)" + nevent + R"(","tags":[)" +
                                               pOp + "]}");
  a = answerTo(quote);
  ASSERT_TRUE(a.found) << service.Log();
  EXPECT_TRUE(a.verified);
  EXPECT_EQ(a.content, judged(kHumanLike));
  EXPECT_EQ(a.content.rfind("verdict: HUMAN", 0), 0u) << a.content;
  EXPECT_EQ(a.tags, (std::vector<std::vector<std::string>>{{"e", quote, url, "root"}, {"p", other.pubkey}}));

  // A note no relay has, and a note too short to judge: short answers.
  const std::string nowhere(64, '7');
  const std::string lost = publish(asker, R"({"kind":1,"content":"what about this?","tags":[["e",")" + nowhere +
                                              R"(","","root"],)" + pOp + "]}");
  a = answerTo(lost);
  ASSERT_TRUE(a.found) << service.Log();
  EXPECT_EQ(a.content.rfind("not found: ", 0), 0u) << a.content;
  const std::string brief = publish(author, R"({"kind":1,"content":"short"})");
  const std::string tiny = publish(other, R"({"kind":1,"content":"and this?","tags":[["e",")" + brief +
                                              R"(",")" + url + R"(","reply"],)" + pOp + "]}");
  a = answerTo(tiny);
  ASSERT_TRUE(a.found) << service.Log();
  EXPECT_EQ(a.content, "too short to judge: that note has 5 bytes, and I judge notes of 10 bytes or more.");

  // The asker's third request within the minute is dropped; a mention in
  // passing asks nothing; a hint on a private address is not dialled.
  const std::string third = publish(asker, R"({"kind":1,"content":"and again","tags":[["e",")" + machine +
                                               R"(",")" + url + R"(","root"],)" + pOp + "]}");
  const std::string passing = publish(other, R"({"kind":1,"content":"hello to the bot","tags":[)" + pOp + "]}");
  auto stranger = people_->NewPerson();
  std::string hiddenEvents = TestRelay::Field(
      hidden->Command(R"({"op":"sign","count":1,"kind":1,"content":")" + kMachineLike + R"( hidden"})"), "events");
  hidden->Command(R"({"op":"store","events":)" + hiddenEvents + "}");
  const std::string hiddenID(std::string_view(p.parse(hiddenEvents).at(0)["id"]));
  const std::string hinted = publish(stranger, R"({"kind":1,"content":"this?","tags":[["e",")" + hiddenID + R"(",")" +
                                                   hidden->URL() + R"(","root"],)" + pOp + "]}");
  a = answerTo(hinted);
  ASSERT_TRUE(a.found) << service.Log();
  EXPECT_EQ(a.content.rfind("not found: ", 0), 0u) << a.content;
  EXPECT_EQ(TestRelay::Field(hidden->Command(R"({"op":"stats"})"), "connections"), "0");

  service.Interrupt();
  EXPECT_EQ(service.Wait(30s), 0) << service.Log();
  const std::string& log = service.Log();
  EXPECT_EQ(log.find("asked: " + third.substr(0, 12)), std::string::npos) << log;
  EXPECT_EQ(log.find("asked: " + passing.substr(0, 12)), std::string::npos) << log;
  EXPECT_NE(log.find("asked: " + reply.substr(0, 12) + " → AI"), std::string::npos) << log;
  EXPECT_EQ(log.find(op_.secret), std::string::npos);
}

TEST_F(AnswerEndToEndTest, AnsweringNeedsTheOperatorsKey) {
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-answer-mentions", "-watch", relay_->URL()});
  ASSERT_TRUE(service.Started());
  EXPECT_EQ(service.Wait(30s), 1) << service.Log();
  EXPECT_NE(service.Log().find("-answer-mentions needs -label-key: answers are signed with the operator's key"),
            std::string::npos)
      << service.Log();
}

}  // namespace
}  // namespace quorvel::service
