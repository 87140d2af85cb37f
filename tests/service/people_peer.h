// People on Nostr for end-to-end tests: tests/peers/people.mjs, where each
// person is a nostr-tools key talking to relays through nostr-tools' Relay
// client. Answers are JSON lines (see the script for the commands).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <simdjson.h>

#include "base/json_write.h"
#include "node_peer.h"

namespace quorvel::testing {

class PeoplePeer {
 public:
  // Starts the script and waits for it to be ready; nullptr on failure.
  static std::unique_ptr<PeoplePeer> Start() {
    auto peer = NodePeer::Start("people.mjs", {});
    if (!peer) return nullptr;
    auto line = peer->ReadLine(std::chrono::seconds(20));
    if (!line || line->find("\"ready\":true") == std::string::npos) return nullptr;
    return std::unique_ptr<PeoplePeer>(new PeoplePeer(std::move(peer)));
  }

  std::string Command(const std::string& json) { return peer_->Command(json); }

  struct Person {
    std::string secret, pubkey;
  };
  // A new person.
  Person NewPerson() {
    simdjson::dom::parser p;
    std::string answer = Command(R"({"op":"key"})");
    Person out;
    auto doc = p.parse(answer);
    out.secret = std::string(std::string_view(doc["secret"]));
    out.pubkey = std::string(std::string_view(doc["pubkey"]));
    return out;
  }

  // Signs `eventJson` (kind, tags, content, created_at: any left out take
  // their defaults) as `who` and publishes it to `relays`; answers the
  // script's {"event":...,"accepted":n}.
  std::string Publish(const Person& who, const std::vector<std::string>& relays, const std::string& eventJson) {
    return Command(R"({"op":"publish","secret":")" + who.secret + R"(","relays":)" + List(relays) +
                   R"(,"event":)" + eventJson + "}");
  }

  // Collects up to `want` events matching `filterJson` from `relays` within
  // `timeoutMs`; answers {"events":[...],"verified":[...]}.
  std::string Query(const std::vector<std::string>& relays, const std::string& filterJson, int want, int timeoutMs) {
    return Command(R"({"op":"query","relays":)" + List(relays) + R"(,"filter":)" + filterJson + R"(,"want":)" +
                   std::to_string(want) + R"(,"timeout":)" + std::to_string(timeoutMs) + "}");
  }

  // A JSON list of strings.
  static std::string List(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += ",";
      base::AppendWireJsonString(out, items[i]);
    }
    return out + "]";
  }

 private:
  explicit PeoplePeer(std::unique_ptr<NodePeer> peer) : peer_(std::move(peer)) {}
  std::unique_ptr<NodePeer> peer_;
};

}  // namespace quorvel::testing
