/*
 * Checks how ParseRequest decides whether a note asks the operator about another note, and which
 * target, relay hints and thread root it picks. It then checks how AnswerTags threads an answer
 * under the request. note() builds unsigned events with a fixed id and author, so each case
 * changes only tags, content, kind or pubkey.
 */
#include "service/answer/request.h"

#include <gtest/gtest.h>

#include "nostr/nip19.h"

namespace quorvel::service {
namespace {

const std::string kOp(64, 'a');
const std::string kAsker(64, 'b');
// Distinct 64-digit ids, so each expectation shows which tag was chosen; kSelf is the request
// note's own id.
const std::string kRoot(64, '1'), kParent(64, '2'), kQuoted(64, '3'), kSelf(64, '9');

nostr::Event note(nostr::Tags tags, std::string content = "is this a machine?") {
  nostr::Event ev;
  ev.ID = kSelf;
  ev.Pubkey = kAsker;
  ev.Kind = 1;
  ev.Tags = std::move(tags);
  ev.Content = std::move(content);
  return ev;
}

TEST(RequestTest, TargetsThreadsAndPassingMentions) {
  const nostr::Tags::value_type pOp = {"p", kOp};
  const std::string nevent = *nostr::Nevent(kQuoted, std::vector<std::string>{"wss://hint.example"}, "", 1);
  struct Case {
    std::string name;
    nostr::Event ev;
    bool request;
    std::string target;
    std::vector<std::string> hints;
    std::string root;
  };
  nostr::Event byOperator = note({{"e", kRoot, "", "root"}, pOp});
  byOperator.Pubkey = kOp;
  nostr::Event profile = note({{"e", kRoot, "", "root"}, pOp});
  profile.Kind = 0;
  // A reply-marked e tag is the target and a root-marked one the root. Unmarked e tags count by
  // position, first as root and last as target, so a lone one is both. A mention marker is
  // ignored, and an upper-case id comes back lower-cased. A q tag or a nostr: reference in content
  // gives a target but no root; 32 bytes of 0x33 hex-encode to 64 '3' digits, so the note
  // reference names kQuoted.
  const Case cases[] = {
      {"marked reply", note({{"e", kRoot, "wss://r.example", "root"}, {"e", kParent, "wss://p.example", "reply"}, pOp}),
       true, kParent, {"wss://p.example"}, kRoot},
      {"marked root only", note({{"e", kRoot, "wss://r.example", "root"}, pOp}), true, kRoot, {"wss://r.example"},
       kRoot},
      {"positional", note({{"e", kRoot}, {"e", kParent}, pOp}), true, kParent, {}, kRoot},
      {"one positional", note({{"e", kParent, "wss://p.example"}, pOp}), true, kParent, {"wss://p.example"}, kParent},
      {"mention marker is no reply", note({{"e", kRoot, "", "root"}, {"e", kQuoted, "", "mention"}, pOp}), true,
       kRoot, {}, kRoot},
      {"upper-case id", note({{"e", std::string(64, 'A'), "", "reply"}, pOp}), true, std::string(64, 'a'), {},
       std::string(64, 'a')},
      {"q tag", note({{"q", kQuoted, "wss://q.example"}, pOp}), true, kQuoted, {"wss://q.example"}, ""},
      {"nevent in content", note({pOp}, "what about nostr:" + nevent + "?"), true, kQuoted, {"wss://hint.example"}, ""},
      {"note in content", note({pOp}, "nostr:" + *nostr::bech32Encode("note", std::vector<uint8_t>(32, 0x33))), true,
       kQuoted, {}, ""},
      {"broken reference", note({pOp}, "nostr:note1qqqq"), false, "", {}, ""},
      {"in passing", note({pOp}, "hello bot"), false, "", {}, ""},
      {"not tagged", note({{"e", kRoot, "", "root"}}), false, "", {}, ""},
      {"bad e id", note({{"e", "xyz", "", "reply"}, pOp}), false, "", {}, ""},
      {"by the operator", byOperator, false, "", {}, ""},
      {"not a note", profile, false, "", {}, ""},
  };
  for (const auto& c : cases) {
    auto r = ParseRequest(c.ev, kOp);
    // The operator not p-tagged, a non-hex e id, an undecodable reference, the operator as author,
    // or kind 0 each yield no request.
    ASSERT_EQ(r.has_value(), c.request) << c.name;
    if (!r) continue;
    EXPECT_EQ(r->target, c.target) << c.name;
    EXPECT_EQ(r->hints, c.hints) << c.name;
    EXPECT_EQ(r->root, c.root) << c.name;
    EXPECT_EQ(r->asker, kAsker) << c.name;
  }
}

TEST(RequestTest, AnswersAreThreadedUnderTheRequest) {
  // In a thread, the answer keeps the request's root with its relay hint and replies to the
  // request itself at the relay it was seen on; with no root, the request becomes the root of a
  // new thread.
  Request inThread{kSelf, kAsker, kParent, {}, kRoot, "wss://r.example"};
  EXPECT_EQ(AnswerTags(inThread, "wss://seen.example"),
            (nostr::Tags{{"e", kRoot, "wss://r.example", "root"},
                         {"e", kSelf, "wss://seen.example", "reply"},
                         {"p", kAsker}}));
  Request startsThread{kSelf, kAsker, kQuoted, {}, "", ""};
  EXPECT_EQ(AnswerTags(startsThread, "wss://seen.example"),
            (nostr::Tags{{"e", kSelf, "wss://seen.example", "root"}, {"p", kAsker}}));
}

}  // namespace
}  // namespace quorvel::service
