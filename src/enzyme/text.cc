/*
 * Splits text into tokens and classifies them for the detector. scanTokens cuts runs using a
 * 256-entry byte table. classOfToken tags each token by its first code point's Unicode category
 * (ICU) and its code-point count. Text's DigestAll and Classes gather full elements or bare
 * classes through Split, and each stops making tokens once `max` is reached.
 */
#include "enzyme/text.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <memory>

#include "base/format.h"

namespace quorvel::enzyme {
namespace {

enum class ByteClass : uint8_t { Other, Space, Letter, Digit };

// Each byte judged alone as the Latin-1 character of the same value.
constexpr std::array<ByteClass, 256> makeByteClasses() {
  // Value-initialised, so every byte not listed below is Other, including most control bytes and
  // most of 0x80 to 0xBF.
  std::array<ByteClass, 256> t{};
  for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0}) t[b] = ByteClass::Space;
  for (int b = 0x41; b <= 0x5A; ++b) t[b] = ByteClass::Letter;
  for (int b = 0x61; b <= 0x7A; ++b) t[b] = ByteClass::Letter;
  // The Latin-1 letters: the feminine and masculine ordinals, micro sign, and C0 to FF except the
  // multiplication and division signs.
  for (int b : {0xAA, 0xB5, 0xBA}) t[b] = ByteClass::Letter;
  for (int b = 0xC0; b <= 0xFF; ++b) {
    if (b != 0xD7 && b != 0xF7) t[b] = ByteClass::Letter;
  }
  for (int b = 0x30; b <= 0x39; ++b) t[b] = ByteClass::Digit;
  return t;
}
constexpr std::array<ByteClass, 256> byteClasses = makeByteClasses();

// The cast makes bytes from 0x80 up index 128 to 255 instead of a negative position.
ByteClass classOf(char c) { return byteClasses[static_cast<unsigned char>(c)]; }
bool isWordByte(char c) {
  ByteClass k = classOf(c);
  return k == ByteClass::Letter || k == ByteClass::Digit;
}

// Only letter categories and decimal digits count; letter numbers and other numbers fall through
// to false.
bool isLetterOrDigit(uint32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_DECIMAL_DIGIT_NUMBER:
      return true;
    default:
      return false;
  }
}

bool isWhiteSpace(uint32_t cp) {
  return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

// Code-point counts map 1 to W1, 2 to 3 to W2, 4 to 5 to W3, 6 to 8 to W4, and 9 or more to W5;
// "hello" has 5 and is W3.
TokenClass byLength(size_t codePoints) {
  if (codePoints <= 1) return TokenClass::W1;
  if (codePoints <= 3) return TokenClass::W2;
  if (codePoints <= 5) return TokenClass::W3;
  if (codePoints <= 8) return TokenClass::W4;
  return TokenClass::W5;
}

}  // namespace

// Non-empty data always yields at least 1, so Split always advances.
size_t scanTokens(std::string_view data, bool /*atEOF*/) {
  if (data.empty()) return 0;
  if (classOf(data[0]) == ByteClass::Space) {
    size_t n = 1;
    while (n < data.size() && classOf(data[n]) == ByteClass::Space) ++n;
    return n;
  }
  if (isWordByte(data[0])) {
    size_t n = 1;
    while (n < data.size() && isWordByte(data[n])) ++n;
    return n;
  }
  return 1;
}

TokenClass classOfToken(std::string_view token) {
  if (token.empty()) return TokenClass::Empty;
  // A word byte run in ASCII: one code point per byte, and the first byte
  // is a letter or digit by the byte table alone.
  if (static_cast<unsigned char>(token[0]) < 0x80) {
    const char c = token[0];
    // Any byte from 0x80 up sends the token to the slow path, where its code-point count may
    // differ from its byte count.
    if (isWordByte(c) && std::all_of(token.begin(), token.end(),
                                     [](char b) { return static_cast<unsigned char>(b) < 0x80; })) {
      return byLength(token.size());
    }
  }
  size_t width;
  // Only the first code point decides the class; its width is not used.
  uint32_t first = base::DecodeUTF8(token, 0, width);
  if (isLetterOrDigit(first)) return byLength(base::CodePointCount(token));
  if (isWhiteSpace(first)) return TokenClass::Space;
  return TokenClass::Punct;
}

std::string classifyToken(std::string_view token) { return std::string(TokenClassName(classOfToken(token))); }

// Example: "Ma" is 4D 61, padded to 0x4D6100, giving the groups 19, 22, 4, 0.
std::vector<uint8_t> encodeStringToHex(std::string_view bytes) {
  std::vector<uint8_t> out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v <<= 8;
      if (i + k < bytes.size()) v |= static_cast<unsigned char>(bytes[i + k]);
    }
    out.push_back((v >> 18) & 63);
    out.push_back((v >> 12) & 63);
    out.push_back((v >> 6) & 63);
    out.push_back(v & 63);
  }
  return out;
}

// The length passed is in bytes, not code points.
axiom::ElementPtr makeTokenElement(std::string_view token) {
  return std::make_shared<hexElement>(classifyToken(token), std::string(token), encodeStringToHex(token),
                                      static_cast<int64_t>(token.size()));
}

// With max 3, the third push makes the size 3, so the callback returns false and no fourth token
// is ever made; max 0 or less never stops.
std::vector<axiom::ElementPtr> Text::DigestAll(std::string_view text, int64_t max) const {
  std::vector<axiom::ElementPtr> out;
  Digest(text, [&](axiom::ElementPtr e) {
    out.push_back(std::move(e));
    return max <= 0 || static_cast<int64_t>(out.size()) < max;
  });
  return out;
}

// The same stopping rule as DigestAll, but only the one-byte class of each token is kept.
std::vector<TokenClass> Text::Classes(std::string_view text, int64_t max) const {
  std::vector<TokenClass> out;
  Split(text, [&](std::string_view token) {
    out.push_back(classOfToken(token));
    return max <= 0 || static_cast<int64_t>(out.size()) < max;
  });
  return out;
}

}  // namespace quorvel::enzyme
