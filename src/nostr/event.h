// Nostr events: the record, its canonical form, its id and its BIP-340
// signature, and the wire JSON used with relays.
//
// Thread safety: all functions are safe to call from any thread; an Event is a
// plain value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"

namespace quorvel::nostr {

using Tags = std::vector<std::vector<std::string>>;

struct Event {
  std::string ID;                    // "id": 64 lowercase hex digits
  std::string Pubkey;                // "pubkey": x-only key, 64 hex digits
  int64_t CreatedAt = 0;             // "created_at": Unix seconds
  int64_t Kind = 0;                  // "kind"
  std::optional<nostr::Tags> Tags;   // "tags"; nullopt = absent, written as null
  std::string Content;               // "content"
  std::string Sig;                   // "sig": 128 hex digits
};

// The canonical serialisation whose SHA-256 is the id:
// [0,<pubkey>,<created_at>,<kind>,<tags>,<content>] with strict escaping.
std::string Canonical(const Event& ev);
// Lowercase hex SHA-256 of Canonical(ev).
std::string ComputeID(const Event& ev);
// True when ev.ID equals the id recomputed from the other fields.
bool ValidID(const Event& ev);
// True when ev.Sig is a valid BIP-340 signature by ev.Pubkey over the bytes of ev.ID.
bool ValidSig(const Event& ev);
// ValidID and then ValidSig.
bool Valid(const Event& ev);
// Sets Pubkey from the key, then ID, then Sig (a BIP-340 signature of the id
// bytes, made without auxiliary randomness, so the same event and key always
// give the same signature). The key is 64 hex digits, either case, of a
// secret scalar in 1 … n-1. A key that does not decode to 32 bytes, or is 0
// or not below the group order, fails with "decode private key: ..." and
// leaves the event untouched; a failure of the signing itself is "sign: ...".
// Signing with an Identity (identity.h) skips decoding and key derivation.
base::Result<void> Sign(Event& ev, std::string_view privKeyHex);

// Wire JSON with keys in order id, pubkey, created_at, kind, tags, content, sig
// and no white space; absent tags are written as null.
std::string EncodeEvent(const Event& ev);
// Same as EncodeEvent, appending to `out`.
void AppendEventJson(std::string& out, const Event& ev);
// Decodes an event object under the rules of base/json_decode.h.
base::Result<Event> DecodeEvent(std::string_view json);
// Same, from an element of an already parsed document (e.g. a relay message).
base::Result<Event> DecodeEvent(const base::json::Element& e);

}  // namespace quorvel::nostr
