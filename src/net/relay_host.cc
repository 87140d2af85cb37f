/*
 * Decides by spelling alone whether a relay host may enter the pool. relayHostAllowed sends a
 * bracketed host to the IPv6 parser, a host whose last label is a number (endsInNumber) to
 * parseIPv4Host, and anything else to a per-label DNS name check. parseIPv4Host follows the WHATWG
 * reading of IPv4 hosts, built on splitDots and parseIPv4Number. Address ranges are judged by
 * PublicIPv4 and PublicIPv6 unless private hosts are allowed.
 */
#include "net/relay_host.h"

#include "base/ascii.h"
#include "net/address_rule.h"

#include <arpa/inet.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::net {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return base::HexDigitValue(c) >= 0; }

// Always returns at least one part; empty parts stand for leading, doubled or trailing dots, so
// "a..b." gives "a", "", "b", "".
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// One part of an IPv4 host: "0x" hexadecimal, a leading "0" octal, else
// decimal; "0x" alone is 0. Values past 2^32 are clamped, which the callers
// refuse anyway.
std::optional<uint64_t> parseIPv4Number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A bare "0x" leaves an empty string here, so the loop adds nothing and the result is 0; a lone
  // "0" stays decimal.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && isHexDigit(c)) d = base::HexDigitValue(c);
    else if (radix == 10 && isDigit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    // Clamping keeps v from wrapping on long digit strings; every clamped value is above each
    // limit parseIPv4Host applies.
    if (v > (uint64_t{1} << 40)) v = uint64_t{1} << 40;
  }
  return v;
}

// Letters, digits and hyphens, 1 to 63 bytes, no hyphen at either end.
bool dnsLabel(std::string_view l) {
  if (l.empty() || l.size() > 63 || l.front() == '-' || l.back() == '-') return false;
  for (char c : l) {
    bool ok = isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool endsInNumber(std::string_view host) {
  auto parts = splitDots(host);
  // A trailing dot is ignored, so "10.0.0.1." ends in "1"; an empty host or a single dot leaves
  // nothing to read as a number.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && isDigit(c);
    if (digits) return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!isHexDigit(c)) return false;
    return true;
  }
  return false;
}

std::optional<uint32_t> parseIPv4Host(std::string_view host) {
  auto parts = splitDots(host);
  // splitDots never returns an empty vector, so numbers below is never empty either.
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = parseIPv4Number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // Earlier parts are one byte each and the last fills the remaining bytes: with two parts it must
  // be below 2^24, so "127.1" gives (127 << 24) + 1 = 0x7F000001.
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

bool publicRelayHost(std::string_view host) { return relayHostAllowed(host, false); }

bool relayHostAllowed(std::string_view host, bool allowPrivate) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    // Copied out so that inet_pton gets the literal without brackets and NUL-terminated.
    std::string literal(host.substr(1, host.size() - 2));
    std::array<unsigned char, 16> a;
    if (inet_pton(AF_INET6, literal.c_str(), a.data()) != 1) return false;
    return allowPrivate || PublicIPv6(a);
  }
  if (host.empty() || host.size() > 253) return false;
  // A host that looks numeric is refused unless it parses as IPv4, so "example.123" never falls
  // through to the name check.
  if (endsInNumber(host)) {
    auto a = parseIPv4Host(host);
    return a && (allowPrivate || PublicIPv4(*a));
  }
  // A name of one label is completed by the resolver's search domains, which
  // point into the operator's own network; public relays have dotted names.
  auto labels = splitDots(host);
  if (labels.size() < 2 && !allowPrivate) return false;
  // Empty labels fail dnsLabel, so names with doubled dots or a trailing dot are refused here,
  // although IPv4 literals accept a trailing dot.
  for (auto l : labels)
    if (!dnsLabel(l)) return false;
  return true;
}

}  // namespace quorvel::net
