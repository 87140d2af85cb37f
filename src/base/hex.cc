/*
 * Converts bytes to and from lower-case hex and Base64, and computes SHA-256 through OpenSSL, with
 * Sha256Hex passing the digest to HexEncode. HexDecode validates every character and the length
 * before calling HexDecodeInto, so that call cannot fail there. HexDecodeFixed relies instead on
 * the helper's own digit check. Encoding uses the standard Base64 alphabet with padding, while
 * decoding accepts both the standard and URL-safe alphabets.
 */
#include "base/hex.h"

#include <openssl/sha.h>

#include "base/ascii.h"
#include "base/format.h"

namespace quorvel::base {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps both the standard (+ /) and URL-safe (- _) characters, so mixed input decodes; -1 marks any
// other byte, '=' included.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+' || c == '-') return 62;
  if (c == '/' || c == '_') return 63;
  return -1;
}

}  // namespace

std::string HexEncode(std::string_view data) {
  std::string out(data.size() * 2, '\0');
  for (size_t i = 0; i < data.size(); ++i) {
    auto b = static_cast<unsigned char>(data[i]);
    // High nibble first: the byte 0xA7 becomes "a7".
    out[2 * i] = kHexDigits[b >> 4];
    out[2 * i + 1] = kHexDigits[b & 15];
  }
  return out;
}

namespace internal {
// Reads 2n characters without a length check, so callers must supply at least that many. It
// returns false at the first pair containing a non-hex character, leaving the earlier bytes
// written.
bool HexDecodeInto(std::string_view hex, unsigned char* out, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    int hi = HexDigitValue(hex[2 * i]), lo = HexDigitValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}
}  // namespace internal

Result<std::string> HexDecode(std::string_view hex) {
  // A bad character is reported before an odd length.
  for (size_t i = 0; i < hex.size(); ++i) {
    if (HexDigitValue(hex[i]) < 0) {
      return Fail(Errorf("invalid hex byte: %q", std::string_view(&hex[i], 1)));
    }
  }
  if (hex.size() % 2 != 0) return Fail(Error::New("odd length hex string"));
  std::string out(hex.size() / 2, '\0');
  // Every character and the length were checked above, so the return value can be ignored.
  internal::HexDecodeInto(hex, reinterpret_cast<unsigned char*>(out.data()), out.size());
  return out;
}

std::string Base64Encode(std::string_view data) {
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  auto b = [&](size_t k) { return static_cast<unsigned char>(data[k]); };
  // Each three bytes become four characters, taking the 24 bits six at a time, highest first.
  for (; i + 3 <= data.size(); i += 3) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8 | b(i + 2);
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += kBase64[v & 63];
  }
  size_t rest = data.size() - i;
  // One leftover byte gives two characters and "==": "M" (0x4D) yields indexes 19 and 16, hence
  // "TQ==".
  if (rest == 1) {
    uint32_t v = b(i) << 16;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t v = b(i) << 16 | b(i + 1) << 8;
    out += kBase64[v >> 18];
    out += kBase64[(v >> 12) & 63];
    out += kBase64[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A remainder of one character carries only 6 bits, too few for a byte; remainders of 2 and 3
  // characters give one and two bytes.
  if (text.size() % 4 == 1) return Fail(Error::New("illegal base64 data: bad length"));
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    int v = base64Value(text[i]);
    // The reported offset matches the input as given, since only trailing padding was removed.
    if (v < 0) return Fail(Errorf("illegal base64 data at input byte %d", i));
    // Bits accumulate six per character and a byte is emitted each time 8 are available. For "TQ",
    // 12 bits give the byte 0x4D and the 4 leftover bits are dropped.
    acc = acc << 6 | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

Sha256Digest Sha256(std::string_view data) {
  Sha256Digest d;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d.data());
  return d;
}

std::string Sha256Hex(std::string_view data) {
  Sha256Digest d = Sha256(data);
  return HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
}

}  // namespace quorvel::base
