#include "net/relay_url.h"

#include <cstdint>
#include <optional>

#include "base/ascii.h"
#include "base/format.h"
#include "net/relay_host.h"
#include "net/server_url.h"

namespace quorvel::net {

namespace {

bool isUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t w;
    uint32_t cp = base::DecodeUTF8(s, 0, w);
    if (!isUnicodeSpace(cp)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    // The last code point starts at most three continuation bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w;
    uint32_t cp = base::DecodeUTF8(s, start, w);
    if (start + w != s.size() || !isUnicodeSpace(cp)) break;
    s.remove_suffix(w);
  }
  return s;
}

bool containsLowered(std::string_view s, std::string_view needle) {
  return base::AsciiLower(s).find(needle) != std::string::npos;
}

// True when the part after the scheme names a host that a pool URL may name
// (relay_host.h), with at most a port in 1-65535, and no user part.
bool acceptableAuthority(std::string_view rest, bool allowPrivate) {
  std::optional<UrlAuthority> a = SplitAuthority(rest);
  if (!a || a->hasUser) return false;
  if (a->hasPort) {
    if (a->port.empty() || a->port.size() > 5) return false;
    for (char c : a->port)
      if (c < '0' || c > '9') return false;
    unsigned long n = std::stoul(std::string(a->port));
    if (n == 0 || n > 65535) return false;
  }
  return relayHostAllowed(a->host, allowPrivate);
}

// Bytes that no well-formed URL holds unescaped; a blank or a quote would
// also break the request line or a log line built from the URL.
bool plainURLByte(char c) {
  if (c <= 0x20 || c > 0x7E) return false;
  switch (c) {
    case '"': case '<': case '>': case '\\': case '^': case '`': case '{': case '|': case '}':
      return false;
    default:
      return true;
  }
}

}  // namespace

std::string normalizeURL(std::string_view u, bool allowPrivate) {
  std::string_view s = trimSpace(u);
  size_t schemeLen;
  if (s.starts_with("wss://")) schemeLen = 6;
  else if (s.starts_with("ws://")) schemeLen = 5;
  else return "";
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (!allowPrivate && (containsLowered(s, "localhost") || containsLowered(s, "127.0.0.1"))) return "";
  // Pool URLs come from strangers' relay lists and end up in connections and
  // log lines: only plain, short, well-formed URLs are taken.
  if (s.size() > 255 || s.size() < schemeLen) return "";
  for (char c : s)
    if (!plainURLByte(c)) return "";
  if (!acceptableAuthority(s.substr(schemeLen), allowPrivate)) return "";
  return std::string(s);
}

std::string poolHostKey(std::string_view url) {
  // A normalised URL always has "://" and a well-formed authority.
  std::optional<UrlAuthority> a = SplitAuthority(url.substr(url.find("://") + 3));
  return base::AsciiLower(a ? a->host : std::string_view{});
}

}  // namespace quorvel::net
