/*
 * Turns one relay message's text into a RelayMessage value. PeekMessageType reads only the opening
 * bytes, so text of an unknown type, or an event the caller does not want, is dropped before
 * simdjson parses it. A full parse then checks the array's shape for each type. Any text that does
 * not fit the expected shape becomes NoMessage.
 */
#include "nostr/relay_message.h"

#include <simdjson.h>

#include "base/json_decode.h"
#include "nostr/traffic.h"

namespace quorvel::nostr {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string_view PeekMessageType(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size() || text[i] != '[') return {};
  ++i;
  while (i < text.size() && blank(text[i])) ++i;
  if (i == text.size() || text[i] != '"') return {};
  ++i;
  // Message types are short upper-case words; anything else (escapes, long
  // texts) is no type this client knows.
  size_t start = i;
  while (i < text.size() && i - start <= 8 && text[i] >= 'A' && text[i] <= 'Z') ++i;
  // The letters must end at a closing quote. Up to nine upper-case letters are taken, so `["OK",`
  // gives "OK", while `["ok"` and a ten-letter word give "".
  if (i == text.size() || text[i] != '"') return {};
  return text.substr(start, i - start);
}

RelayMessage DecodeRelayMessage(simdjson::dom::parser& parser, std::string_view text, bool wantEvents) {
  // Cheap test first: an unknown type, or an event nobody wants, costs no parse.
  std::string_view peeked = PeekMessageType(text);
  if (peeked == "EVENT" && !wantEvents) return NoMessage{};
  if (peeked != "EVENT" && peeked != "OK" && peeked != "NOTICE" && peeked != "CLOSED" && peeked != "EOSE") {
    return NoMessage{};
  }
  // The peek only saw the first few bytes, so the parse is what checks the rest of the text,
  // including its UTF-8.
  auto doc = base::json::Parse(parser, text);
  if (!doc) return NoMessage{};
  simdjson::dom::array msg;
  if (doc->get_array().get(msg) != simdjson::SUCCESS) return NoMessage{};
  size_t n = msg.size();
  if (n < 2) return NoMessage{};
  auto it = msg.begin();
  std::string_view type;
  if ((*it).get_string().get(type) != simdjson::SUCCESS) return NoMessage{};
  ++it;
  if (type == "EVENT") {
    if (n < 3) return NoMessage{};
    ++it;  // the subscription id is not looked at
    auto ev = DecodeEvent(*it);
    if (!ev) return NoMessage{};
    // An event that fails its id or signature check is counted in the process traffic counters
    // before it is dropped.
    if (!Valid(*ev)) {
      Traffic().invalidEvents.fetch_add(1, std::memory_order_relaxed);
      return NoMessage{};
    }
    return EventMessage{std::make_shared<const Event>(std::move(*ev))};
  }
  if (type == "OK") {
    // Needs type, id, flag and reason. A field of the wrong JSON type keeps its default (empty id,
    // false, empty message) and does not fail the message.
    if (n < 4) return NoMessage{};
    OKResponse ok;
    std::string_view s;
    if ((*it).get_string().get(s) == simdjson::SUCCESS) ok.EventID = s;
    ++it;
    bool accepted = false;
    if ((*it).get_bool().get(accepted) == simdjson::SUCCESS) ok.Accepted = accepted;
    ++it;
    if ((*it).get_string().get(s) == simdjson::SUCCESS) ok.Message = s;
    return ok;
  }
  if (type == "NOTICE") {
    std::string_view s;
    if ((*it).get_string().get(s) != simdjson::SUCCESS) return NoMessage{};
    return NoticeMessage{std::string(s)};
  }
  // "CLOSED" and "EOSE" both need a string subscription id as their second element.
  std::string_view sub;
  if ((*it).get_string().get(sub) != simdjson::SUCCESS) return NoMessage{};
  if (type == "CLOSED") {
    ++it;
    std::string_view why;
    // The reason is optional. With only two elements the n >= 3 test comes first, so the end
    // iterator is never read and the reason stays empty.
    if (n >= 3 && (*it).get_string().get(why) != simdjson::SUCCESS) why = {};
    return ClosedMessage{std::string(sub), std::string(why)};
  }
  if (type == "EOSE") return EndOfStoredMessage{std::string(sub)};
  return NoMessage{};
}

}  // namespace quorvel::nostr
