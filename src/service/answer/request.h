// Requests for a verdict: a kind-1 note that tags the operator's key and
// replies to another note or quotes one. The asked-about note is the reply
// target (NIP-10: the "e" tag marked "reply", else the one marked "root",
// else the last "e" tag), else the quoted one (a "q" tag, else the first
// "nostr:note1..." or "nostr:nevent1..." reference in the content). A note
// that tags the key with neither mentions the operator only in passing and
// is no request.
//
// Thread safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"

namespace quorvel::service {

struct Request {
  std::string id, asker;  // the request note and its author
  std::string target;     // the asked-about note's id
  // Relays the request names for the target (its tag's hint, a reference's
  // hints): strangers' words, dialled under the address rule.
  std::vector<std::string> hints;
  // The request's own thread root (NIP-10) and its hint; empty when the
  // request starts its thread.
  std::string root, rootHint;
};

// The request `note` makes of the operator `operatorKey`, or nothing: a note
// that does not tag the key, tags it only in passing, or is the operator's
// own, asks nothing.
std::optional<Request> ParseRequest(const nostr::Event& note, std::string_view operatorKey);

// The tags of an answer to `request` (NIP-10 markers): the thread's root, the
// request as the note replied to, and the asker. `seenOn` is the relay the
// request came from.
nostr::Tags AnswerTags(const Request& request, const std::string& seenOn);

}  // namespace quorvel::service
