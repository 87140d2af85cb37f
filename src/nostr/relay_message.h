// The messages a relay sends, decoded from their text: one pure function from
// a message's text to what it means, so the read loops stay small and the
// decoding can be tested and fuzzed without a connection.
//
// Everything a relay sends is untrusted. A message that is malformed, of an
// unknown type, or an event whose id or signature does not verify decodes to
// NoMessage and is ignored by the callers. Each message is parsed once.
//
// Thread safety: pure; the parser is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "nostr/event.h"

namespace quorvel::nostr {

// One "OK" message: the relay's answer to a published event.
struct OKResponse {
  std::string EventID;
  bool Accepted = false;
  std::string Message;
};

struct NoMessage {};
// ["EVENT",<subscription>,<event>], the event verified.
struct EventMessage {
  std::shared_ptr<const Event> event;
};
struct NoticeMessage {
  std::string text;
};
// ["CLOSED",<subscription>,<reason>]: the relay ended a subscription.
struct ClosedMessage {
  std::string subscription, reason;
};
// ["EOSE",<subscription>]: the stored events of a subscription have all been sent.
struct EndOfStoredMessage {
  std::string subscription;
};

using RelayMessage =
    std::variant<NoMessage, EventMessage, OKResponse, NoticeMessage, ClosedMessage, EndOfStoredMessage>;

// Decodes one message. With `wantEvents` false an "EVENT" message is not
// decoded at all (NoMessage): connections that subscribe to nothing waste no
// work on events pushed at them.
RelayMessage DecodeRelayMessage(simdjson::dom::parser& parser, std::string_view text, bool wantEvents);

// The type of a message as its first bytes spell it, without parsing:
// "OK" for `["OK"` (blanks allowed around the bracket), and so on; "" when
// the text does not start like a message. A cheap test before any parse.
std::string_view PeekMessageType(std::string_view text);

}  // namespace quorvel::nostr
