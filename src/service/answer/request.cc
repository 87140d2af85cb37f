/*
 * Turns a kind-1 note into a verdict request and builds the tags of the answer to it. ParseRequest
 * requires a "p" tag with the operator's key, then takes the target from the note's "e" tags via
 * threadOf, else from the first valid "q" tag, else from the first decodable "nostr:" reference in
 * the content. Ids taken from tags are lowercased. AnswerTags then uses the request's root and id
 * to put the answer in the same thread.
 */
#include "service/answer/request.h"

#include <array>
#include <cctype>

#include "base/hex.h"
#include "nostr/nip19.h"

namespace quorvel::service {
namespace {

// Only the success of HexDecodeFixed into a 32-byte buffer matters; the decoded bytes are thrown
// away.
bool isID(std::string_view s) {
  std::array<unsigned char, 32> bytes;
  return base::HexDecodeFixed(s, bytes);
}

std::string lower(std::string_view hex) {
  std::string out(hex);
  // Only 'A' to 'F' move down by 32 to 'a' to 'f'; every other character stays as it is.
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c);
  return out;
}

// The "e" tag that names the note replied to, and the one naming the root.
struct Thread {
  const std::vector<std::string>* reply = nullptr;
  const std::vector<std::string>* root = nullptr;
};

Thread threadOf(const nostr::Tags& tags) {
  Thread t;
  const std::vector<std::string>* first = nullptr;
  const std::vector<std::string>* last = nullptr;
  bool marked = false;
  for (const auto& tag : tags) {
    // An "e" tag whose id does not decode is skipped, so it counts as neither first nor last.
    if (tag.size() < 2 || tag[0] != "e" || !isID(tag[1])) continue;
    if (!first) first = &tag;
    last = &tag;
    if (tag.size() >= 4 && tag[3] == "reply") {
      t.reply = &tag;
      marked = true;
    } else if (tag.size() >= 4 && tag[3] == "root") {
      t.root = &tag;
      marked = true;
    }
  }
  // Fallback order: the tag marked reply, then the one marked root, then the last valid "e" tag;
  // with no valid "e" tag, reply stays null.
  if (!t.reply) t.reply = t.root ? t.root : last;
  // Unmarked (positional) tags: the first is the root, the last the reply.
  if (!marked && first != last) t.root = first;
  return t;
}

// The first "nostr:note1..." / "nostr:nevent1..." reference in `content`.
std::optional<nostr::EventRef> quotedInContent(std::string_view content) {
  constexpr std::string_view kScheme = "nostr:";
  // The search resumes one character past each match, so a reference that fails to decode does not
  // hide a later one.
  for (size_t at = content.find(kScheme); at != std::string_view::npos; at = content.find(kScheme, at + 1)) {
    size_t start = at + kScheme.size(), end = start;
    while (end < content.size() && std::isalnum(static_cast<unsigned char>(content[end]))) ++end;
    // The candidate stops at the first non-alphanumeric character, so trailing punctuation is not
    // passed to the decoder.
    if (auto ref = nostr::DecodeEventRef(content.substr(start, end - start))) return *ref;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Request> ParseRequest(const nostr::Event& note, std::string_view operatorKey) {
  // An empty operatorKey gives no request, and neither does a note written by that key.
  if (note.Kind != 1 || !note.Tags || operatorKey.empty() || note.Pubkey == operatorKey) return std::nullopt;
  bool tagsKey = false;
  for (const auto& tag : *note.Tags) tagsKey |= tag.size() >= 2 && tag[0] == "p" && tag[1] == operatorKey;
  if (!tagsKey) return std::nullopt;
  Request r;
  r.id = note.ID;
  r.asker = note.Pubkey;
  const Thread thread = threadOf(*note.Tags);
  if (thread.reply) {
    r.target = lower((*thread.reply)[1]);
    if (thread.reply->size() >= 3 && !(*thread.reply)[2].empty()) r.hints.push_back((*thread.reply)[2]);
  } else {
    for (const auto& tag : *note.Tags) {
      if (tag.size() >= 2 && tag[0] == "q" && isID(tag[1])) {
        r.target = lower(tag[1]);
        if (tag.size() >= 3 && !tag[2].empty()) r.hints.push_back(tag[2]);
        break;
      }
    }
    if (r.target.empty()) {
      auto ref = quotedInContent(note.Content);
      if (!ref) return std::nullopt;  // mentioned in passing
      r.target = ref->id;
      // The content reference's id is used as decoded, without lowercasing, and its relays become
      // the hints.
      r.hints = ref->relays;
    }
  }
  if (thread.root) {
    r.root = lower((*thread.root)[1]);
    if (thread.root->size() >= 3) r.rootHint = (*thread.root)[2];
  } else if (thread.reply) {
    // A reply to a note that starts its thread: that note is the root.
    r.root = r.target;
    // The root hint is the target's first hint, or empty when there is none.
    r.rootHint = r.hints.empty() ? std::string() : r.hints.front();
  }
  return r;
}

nostr::Tags AnswerTags(const Request& request, const std::string& seenOn) {
  nostr::Tags tags;
  // When the request has no root, or is its own root, the answer gets one "e" tag marked root;
  // otherwise it gets a root tag followed by a reply tag.
  if (!request.root.empty() && request.root != request.id) {
    tags.push_back({"e", request.root, request.rootHint, "root"});
    tags.push_back({"e", request.id, seenOn, "reply"});
  } else {
    tags.push_back({"e", request.id, seenOn, "root"});
  }
  tags.push_back({"p", request.asker});
  return tags;
}

}  // namespace quorvel::service
