/*
 * Encodes and decodes the bech32 strings of Nostr keys and event references. Decoding goes through
 * bech32Bytes, which checks case, prefix, alphabet and checksum and regroups the 5-bit groups into
 * bytes with convertBits. DecodeBech32Key then checks the length, and DecodeEventRef reads the id
 * or TLV records. Nevent builds TLV records, and bech32Encode regroups them and appends the
 * checksum from bech32Checksum, which shares bech32Polymod with the decoder.
 */
#include "nostr/nip19.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.h"
#include "base/format.h"
#include "base/hex.h"

namespace quorvel::nostr {
namespace {

constexpr char kCharset[] = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";

// The BIP-173 checksum: each value is shifted into the state, and the five bits pushed out of the
// top fold the matching table entries back in.
uint32_t bech32Polymod(std::span<const uint8_t> values) {
  constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    uint32_t top = chk >> 25;
    chk = (chk & 0x1ffffff) << 5 ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

// Each prefix character gives its high bits, then a 0, then the low five bits of each character,
// so the prefix is covered by the checksum: "note" gives 4+1+4 = 9 values.
std::vector<uint8_t> bech32HRPExpand(std::string_view hrp) {
  std::vector<uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (unsigned char c : hrp) out.push_back(c >> 5);
  out.push_back(0);
  for (unsigned char c : hrp) out.push_back(c & 31);
  return out;
}

}  // namespace

// Regroups from-bit values into to-bit values, high bits first. With pad, 32 bytes (256 bits) give
// 51 groups and 1 bit, which is padded into a 52nd. Without pad, 52 groups (260 bits) give 32
// bytes with 4 bits left, which must be zero. A whole from-bit value left over is refused.
base::Result<std::vector<uint8_t>> convertBits(std::span<const uint8_t> data, int from, int to, bool pad) {
  uint32_t acc = 0;
  int bits = 0;
  const uint32_t maxv = (1u << to) - 1;
  std::vector<uint8_t> out;
  out.reserve(data.size() * from / to + 1);
  for (uint8_t value : data) {
    acc = (acc << from | value) & 0xffffff;  // only the low bits still to emit matter
    bits += from;
    while (bits >= to) {
      bits -= to;
      out.push_back(static_cast<uint8_t>((acc >> bits) & maxv));
    }
  }
  if (pad) {
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to - bits)) & maxv));
  } else if (bits >= from) {
    return base::Fail(base::Error::New("excess padding"));
  } else if (((acc << (to - bits)) & maxv) != 0) {
    return base::Fail(base::Error::New("non-zero padding"));
  }
  return out;
}

std::vector<uint8_t> bech32Checksum(std::string_view hrp, std::span<const uint8_t> data) {
  std::vector<uint8_t> values = bech32HRPExpand(hrp);
  values.insert(values.end(), data.begin(), data.end());
  values.insert(values.end(), 6, 0);
  // Six zero values take the checksum's place while it is computed; the polymod XOR 1 is split
  // into six 5-bit groups, the highest first.
  uint32_t mod = bech32Polymod(values) ^ 1;
  std::vector<uint8_t> out(6);
  for (int i = 0; i < 6; ++i) out[i] = static_cast<uint8_t>((mod >> (5 * (5 - i))) & 31);
  return out;
}

namespace {

// The bytes of a bech32 string with the human-readable part `hrp`; no length
// limit applies (nevent references run past BIP-173's 90 characters).
base::Result<std::vector<uint8_t>> bech32Bytes(std::string_view text, std::string_view hrp) {
  bool lower = false, upper = false;
  std::string s(text);
  for (char& ch : s) {
    if (ch >= 'a' && ch <= 'z') lower = true;
    if (ch >= 'A' && ch <= 'Z') {
      upper = true;
      ch = base::AsciiLower(ch);
    }
  }
  // All lower or all upper case is accepted, but not mixed; upper-case letters were lowered so the
  // checks below see one case.
  if (lower && upper) return base::Fail(base::Error::New("invalid bech32"));
  // DecodeEventRef looks for this error's "not " start to report a wrong prefix.
  if (s.size() <= hrp.size() + 1 || s.compare(0, hrp.size(), hrp) != 0 || s[hrp.size()] != '1') {
    return base::Fail(base::Error::New(base::Format("not %s", hrp)));
  }
  std::vector<uint8_t> groups;
  for (char ch : std::string_view(s).substr(hrp.size() + 1)) {
    const char* at = std::strchr(kCharset, ch);
    // strchr finds the terminating NUL for a 0 byte, so that byte is refused on its own.
    if (ch == 0 || at == nullptr) return base::Fail(base::Error::New("invalid bech32"));
    groups.push_back(static_cast<uint8_t>(at - kCharset));
  }
  if (groups.size() < 6) return base::Fail(base::Error::New("invalid bech32"));
  std::span<const uint8_t> data(groups.data(), groups.size() - 6);
  std::vector<uint8_t> want = bech32Checksum(hrp, data);
  if (!std::equal(want.begin(), want.end(), groups.end() - 6)) return base::Fail(base::Error::New("bad checksum"));
  auto bytes = convertBits(data, 5, 8, false);
  if (!bytes) return base::Fail(base::Error::New("invalid bech32"));
  return *bytes;
}

}  // namespace

base::Result<std::vector<uint8_t>> DecodeBech32Key(std::string_view text, std::string_view hrp) {
  auto bytes = bech32Bytes(text, hrp);
  if (!bytes) return bytes;
  if (bytes->size() != 32) return base::Fail(base::Error::New("not 32 bytes"));
  return *bytes;
}

base::Result<EventRef> DecodeEventRef(std::string_view text) {
  auto hex = [](const uint8_t* p, size_t n) {
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(p), n));
  };
  // "note" is chosen by its first two letters in either case. Other text whose second letter is
  // 'e' tries "nevent", and bech32Bytes checks the whole prefix.
  const bool note = text.size() > 5 && base::AsciiLower(text[0]) == 'n' && base::AsciiLower(text[1]) == 'o';
  const bool nevent = text.size() > 7 && base::AsciiLower(text[1]) == 'e';
  if (!note && !nevent) return base::Fail(base::Error::New("not a note reference"));
  auto bytes = bech32Bytes(text, note ? "note" : "nevent");
  if (!bytes) {
    if (bytes.error().Text().starts_with("not ")) return base::Fail(base::Error::New("not a note reference"));
    return base::Fail(bytes.error());
  }
  EventRef ref;
  if (note) {
    if (bytes->size() != 32) return base::Fail(base::Error::New("no event id"));
    ref.id = hex(bytes->data(), 32);
    return ref;
  }
  const std::vector<uint8_t>& rec = *bytes;
  // Records are type, length, value; one that runs past the end stops the loop. The first 32-byte
  // type 0 is the id, each type 1 adds a relay, a 32-byte type 2 sets the author (a later one
  // replaces it), and other records are skipped.
  for (size_t at = 0; at + 2 <= rec.size();) {
    const uint8_t type = rec[at], len = rec[at + 1];
    if (at + 2 + len > rec.size()) break;
    const uint8_t* v = rec.data() + at + 2;
    if (type == 0 && len == 32 && ref.id.empty()) ref.id = hex(v, 32);
    if (type == 1) ref.relays.emplace_back(reinterpret_cast<const char*>(v), len);
    if (type == 2 && len == 32) ref.author = hex(v, 32);
    at += 2 + len;
  }
  if (ref.id.empty()) return base::Fail(base::Error::New("no event id"));
  return ref;
}

base::Result<std::string> bech32Encode(std::string_view hrp, std::span<const uint8_t> data) {
  auto groups = convertBits(data, 8, 5, true);
  if (!groups) return base::Fail(groups.error());
  std::vector<uint8_t> checksum = bech32Checksum(hrp, *groups);
  std::string out;
  out.reserve(hrp.size() + 1 + groups->size() + 6);
  out += hrp;
  out += '1';
  for (uint8_t g : *groups) out += kCharset[g];
  for (uint8_t g : checksum) out += kCharset[g];
  return out;
}

base::Result<std::string> Nevent(std::string_view idHex, std::span<const std::string> relays,
                                 std::string_view authorHex, int64_t kind) {
  std::array<unsigned char, 32> id;
  if (!base::HexDecodeFixed(idHex, id)) return base::Fail(base::Error::New("invalid event id hex"));
  std::vector<uint8_t> rec;
  rec.reserve(2 + 32 + 2 + 32 + 6 + relays.size() * 40);
  rec.push_back(0);
  rec.push_back(32);
  rec.insert(rec.end(), id.begin(), id.end());
  for (const std::string& relay : relays) {
    if (relay.size() > 255) continue;  // no length byte can hold it; see the header
    rec.push_back(1);
    rec.push_back(static_cast<uint8_t>(relay.size()));
    rec.insert(rec.end(), relay.begin(), relay.end());
  }
  std::array<unsigned char, 32> author;
  // An author that is not 64 hex digits is left out without an error.
  if (!authorHex.empty() && base::HexDecodeFixed(authorHex, author)) {
    rec.push_back(2);
    rec.push_back(32);
    rec.insert(rec.end(), author.begin(), author.end());
  }
  // The kind is written as four bytes, most significant first: kind 1 gives 00 00 00 01, and -1
  // gives ff ff ff ff.
  uint32_t k = static_cast<uint32_t>(static_cast<uint64_t>(kind));  // the low 32 bits
  rec.push_back(3);
  rec.push_back(4);
  rec.push_back(static_cast<uint8_t>(k >> 24));
  rec.push_back(static_cast<uint8_t>(k >> 16));
  rec.push_back(static_cast<uint8_t>(k >> 8));
  rec.push_back(static_cast<uint8_t>(k));
  return bech32Encode("nevent", rec);
}

}  // namespace quorvel::nostr
