/*
 * Appends JSON string literals in three escaping schemes that share one short-escape table. The
 * canonical and wire writers run one templated loop that copies runs of plain bytes in bulk and
 * stops only at bytes their 256-entry table marks. The document writer decodes non-ASCII input as
 * UTF-8 instead, because it must replace invalid bytes and escape two code points.
 */
#include "base/json_write.h"

#include <array>
#include <cstdint>

#include "base/format.h"

namespace quorvel::base {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The short escape of a byte, or 0 when it has none.
constexpr char shortEscape(unsigned char c) {
  switch (c) {
    case '\n': return 'n';
    case '"': return '"';
    case '\\': return '\\';
    case '\r': return 'r';
    case '\t': return 't';
    case '\b': return 'b';
    case '\f': return 'f';
    default: return 0;
  }
}

void appendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 15];
  out += kHex[(cp >> 8) & 15];
  out += kHex[(cp >> 4) & 15];
  out += kHex[cp & 15];
}

// Bytes that the canonical form passes through unchanged, found in bulk.
constexpr std::array<bool, 256> canonicalPlain() {
  std::array<bool, 256> t{};
  // Every byte without a short escape counts as plain, so the canonical writer stops only at the
  // seven escaped bytes and never takes its EscapeControls branch.
  for (int c = 0; c < 256; ++c) t[c] = shortEscape(static_cast<unsigned char>(c)) == 0;
  return t;
}
constexpr std::array<bool, 256> wirePlain() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 && c != '"' && c != '\\';
  return t;
}
constexpr auto kCanonicalPlain = canonicalPlain();
constexpr auto kWirePlain = wirePlain();

template <const std::array<bool, 256>& Plain, bool EscapeControls>
void appendSimple(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (Plain[c]) continue;
    // Flushes the pending run of plain bytes before the escape; start then skips the escaped byte,
    // and the append after the loop flushes the tail.
    out.append(s.data() + start, i - start);
    start = i + 1;
    if (char e = shortEscape(c)) {
      out += '\\';
      out += e;
    } else if (EscapeControls) {
      appendUnicodeEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  out.append(s.data() + start, s.size() - start);
  out += '"';
}

}  // namespace

void AppendCanonicalJsonString(std::string& out, std::string_view s) {
  appendSimple<kCanonicalPlain, false>(out, s);
}

void AppendWireJsonString(std::string& out, std::string_view s) {
  appendSimple<kWirePlain, true>(out, s);
}

void AppendDocJsonString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (char e = shortEscape(c)) {
        out += '\\';
        out += e;
      } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
        appendUnicodeEscape(out, c);
      } else {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    size_t w;
    uint32_t cp = DecodeUTF8(s, i, w);
    if (cp == 0xFFFD && w == 1) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
    } else {
      out.append(s.data() + i, w);
    }
    i += w;
  }
  out += '"';
}

}  // namespace quorvel::base
