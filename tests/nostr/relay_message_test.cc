/*
 * Tests how raw relay text is read. PeekMessageType gets only the leading type word.
 * DecodeRelayMessage turns a whole message into one variant alternative per type, or NoMessage
 * when the input can't be used. AnswerFor turns the OK answer naming one event ID into a publish
 * outcome. Each test feeds literal wire text and checks the alternative or outcome and its fields.
 */
#include "nostr/relay_message.h"

#include <simdjson.h>

#include <gtest/gtest.h>

#include "nostr/identity.h"
#include "nostr/publish_once.h"

namespace quorvel::nostr {
namespace {

TEST(PeekMessageTypeTest, Table) {
  // Only the five known types come back, and only in exact upper case. A lowercase word, an
  // escaped letter, an object, an unknown word, an unterminated string or empty input all give an
  // empty type. Text after the type need not be complete.
  const std::pair<const char*, const char*> cases[] = {
      {R"(["OK","x",true,""])", "OK"},
      {" [ \"EVENT\" ,", "EVENT"},
      {"\n[\"NOTICE\"]", "NOTICE"},
      {R"(["CLOSED","s"])", "CLOSED"},
      {R"(["EOSE","s"])", "EOSE"},
      {R"(["ok"])", ""},
      {R"(["\u004fK"])", ""},
      {R"({"OK":1})", ""},
      {R"(["OKAYISHLONGWORD"])", ""},
      {R"(["OK)", ""},
      {"", ""},
      {"[", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(PeekMessageType(text), want) << text;
}

// A valid signed note's wire form.
std::string signedNoteJson(Event* out = nullptr) {
  auto id = NewIdentity();
  Event ev;
  ev.Kind = 1;
  ev.CreatedAt = 1700000000;
  ev.Tags = Tags{};
  ev.Content = "hello";
  // Signing fills in ev.ID, which the EVENT decode compares against.
  EXPECT_TRUE(Sign(ev, *id).has_value());
  if (out) *out = ev;
  return EncodeEvent(ev);
}

TEST(DecodeRelayMessageTest, EachTypeOnce) {
  simdjson::dom::parser parser;
  Event ev;
  std::string note = signedNoteJson(&ev);
  std::string tampered = note;
  // The content is changed after signing, so the event no longer matches its ID and signature, and
  // decoding drops it.
  tampered.replace(tampered.find("hello"), 5, "jello");

  // The last argument says whether the connection wants events; with false, even a valid EVENT
  // gives NoMessage.
  auto event = DecodeRelayMessage(parser, R"(["EVENT","s",)" + note + "]", true);
  ASSERT_TRUE(std::holds_alternative<EventMessage>(event));
  EXPECT_EQ(std::get<EventMessage>(event).event->ID, ev.ID);
  EXPECT_TRUE(std::holds_alternative<NoMessage>(DecodeRelayMessage(parser, R"(["EVENT","s",)" + note + "]", false)))
      << "events are not decoded for connections that want none";
  EXPECT_TRUE(std::holds_alternative<NoMessage>(DecodeRelayMessage(parser, R"(["EVENT","s",)" + tampered + "]", true)));

  auto ok = DecodeRelayMessage(parser, R"(["OK","abc",false,"blocked: no"])", true);
  ASSERT_TRUE(std::holds_alternative<OKResponse>(ok));
  EXPECT_EQ(std::get<OKResponse>(ok).EventID, "abc");
  EXPECT_FALSE(std::get<OKResponse>(ok).Accepted);
  EXPECT_EQ(std::get<OKResponse>(ok).Message, "blocked: no");

  auto notice = DecodeRelayMessage(parser, R"(["NOTICE","slow down"])", true);
  ASSERT_TRUE(std::holds_alternative<NoticeMessage>(notice));
  EXPECT_EQ(std::get<NoticeMessage>(notice).text, "slow down");

  auto closed = DecodeRelayMessage(parser, R"(["CLOSED","sub","auth-required: who?"])", true);
  ASSERT_TRUE(std::holds_alternative<ClosedMessage>(closed));
  EXPECT_EQ(std::get<ClosedMessage>(closed).subscription, "sub");
  EXPECT_EQ(std::get<ClosedMessage>(closed).reason, "auth-required: who?");
  auto closedNoReason = DecodeRelayMessage(parser, R"(["CLOSED","sub"])", true);
  ASSERT_TRUE(std::holds_alternative<ClosedMessage>(closedNoReason));
  EXPECT_EQ(std::get<ClosedMessage>(closedNoReason).reason, "");

  auto eose = DecodeRelayMessage(parser, R"(["EOSE","sub"])", true);
  ASSERT_TRUE(std::holds_alternative<EndOfStoredMessage>(eose));
  EXPECT_EQ(std::get<EndOfStoredMessage>(eose).subscription, "sub");

  // Each gives NoMessage: an OK without its message, a non-string notice or subscription, the AUTH
  // type, an EOSE without a subscription, non-JSON text and truncated JSON.
  for (const char* bad : {R"(["OK","abc",true])", R"(["NOTICE",5])", R"(["CLOSED",1,"x"])", R"(["AUTH","c"])",
                          R"(["EOSE"])", "not json", R"(["OK",)"}) {
    EXPECT_TRUE(std::holds_alternative<NoMessage>(DecodeRelayMessage(parser, bad, true))) << bad;
  }
}

TEST(AnswerForTest, OnlyTheFirstOKForTheEventCounts) {
  const std::string id(64, 'e');
  using Outcome = PublishOnceResult::Outcome;
  struct Case {
    std::string message;
    std::optional<Outcome> want;
  };
  // Only a complete OK that names this ID yields an outcome. Another ID, the ID inside a NOTICE or
  // EVENT, an OK with a 5000-character message, and an OK cut short all yield nothing.
  const Case cases[] = {
      {R"(["OK",")" + id + R"(",true,""])", Outcome::Accepted},
      {R"(["OK",")" + id + R"(",false,"invalid: bad"])", Outcome::Rejected},
      {R"(["OK",")" + std::string(64, 'f') + R"(",true,""])", std::nullopt},
      {R"(["NOTICE",")" + id + R"("])", std::nullopt},
      {R"(["EVENT","x",{"id":")" + id + R"("}])", std::nullopt},
      {R"(["OK",")" + id + R"(",true,")" + std::string(5000, 'x') + R"("])", std::nullopt},
      {R"(["OK",")" + id + R"("])", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = AnswerFor(c.message, id);
    // The output is cut to 80 characters because one message runs over 5000.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.message.substr(0, 80);
    if (got) {
      EXPECT_EQ(got->outcome, *c.want) << c.message;
    }
  }
  // The detail carries the relay's own message text.
  EXPECT_EQ(AnswerFor(R"(["OK",")" + id + R"(",false,"blocked: spam"])", id)->detail, "blocked: spam");
}

}  // namespace
}  // namespace quorvel::nostr
