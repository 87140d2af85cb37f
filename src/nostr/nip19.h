// NIP-19 "nevent" references: an event id, relay hints, an author and a kind
// as a type-length-value record in bech32 (BIP-173, not bech32m). Used to name
// events in log lines, and read back (with "note" references) when people
// quote a note in a request.
//
// Thread safety: all functions are pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::nostr {

// The "nevent1..." reference. Fails only with "invalid event id hex" when the
// id is not 64 hex digits. An author that is not 64 hex digits is left out.
// A relay hint longer than 255 bytes cannot be given a length byte and is left
// out: the reference still names the event, only without that hint.
base::Result<std::string> Nevent(std::string_view idHex, std::span<const std::string> relays,
                                 std::string_view authorHex, int64_t kind);

// The 32 bytes of a bech32 string with the human-readable part `hrp`
// ("nsec", "npub"), in lower or upper case but not mixed. Fails with "not
// <hrp>", "invalid bech32", "bad checksum" or "not 32 bytes".
base::Result<std::vector<uint8_t>> DecodeBech32Key(std::string_view text, std::string_view hrp);

// What a "note1..." or "nevent1..." reference names.
struct EventRef {
  std::string id;                   // 64 lower-case hex digits
  std::vector<std::string> relays;  // hints, as written (unchecked)
  std::string author;               // hex, empty when absent
};
// Reads a "note1..." or "nevent1..." reference (without "nostr:"). Fails with
// "not a note reference", "invalid bech32", "bad checksum" or "no event id".
// Unknown record types are skipped, as NIP-19 asks.
base::Result<EventRef> DecodeEventRef(std::string_view text);

// The pieces of the encoding, exposed for tests.

// hrp, "1", the data regrouped into 5-bit groups (padded) and the six checksum
// groups, all in the bech32 alphabet. No length limit applies.
base::Result<std::string> bech32Encode(std::string_view hrp, std::span<const uint8_t> data);
// The six BIP-173 checksum groups over hrp and the 5-bit groups `data`.
std::vector<uint8_t> bech32Checksum(std::string_view hrp, std::span<const uint8_t> data);
// Regroups `from`-bit groups into `to`-bit groups, most significant first.
// With pad, a remainder is emitted with zero bits below it; without, a
// remainder of `from` bits or more fails with "excess padding" and one with a
// set bit fails with "non-zero padding".
base::Result<std::vector<uint8_t>> convertBits(std::span<const uint8_t> data, int from, int to, bool pad);

}  // namespace quorvel::nostr
