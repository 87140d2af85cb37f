#include "service/relay_host.h"

#include <arpa/inet.h>

#include <array>
#include <string>
#include <vector>

namespace quorvel::service {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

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
    if (radix == 16 && isHexDigit(c)) d = hexValue(c);
    else if (radix == 10 && isDigit(c)) d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
    else return std::nullopt;
    v = v * static_cast<uint64_t>(radix) + static_cast<uint64_t>(d);
    if (v > (uint64_t{1} << 40)) v = uint64_t{1} << 40;
  }
  return v;
}

// Networks given as (address, prefix length).
struct Net4 {
  uint32_t addr;
  int bits;
};

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr std::array<Net4, 10> kRefused4 = {{
    {ip4(0, 0, 0, 0), 8},        // "this network", including the unspecified address
    {ip4(10, 0, 0, 0), 8},       // private
    {ip4(100, 64, 0, 0), 10},    // shared address space (carrier-grade NAT)
    {ip4(127, 0, 0, 0), 8},      // loopback
    {ip4(169, 254, 0, 0), 16},   // link-local, cloud metadata services
    {ip4(172, 16, 0, 0), 12},    // private
    {ip4(192, 0, 0, 0), 24},     // protocol assignments
    {ip4(192, 168, 0, 0), 16},   // private
    {ip4(224, 0, 0, 0), 4},      // multicast
    {ip4(240, 0, 0, 0), 4},      // reserved, broadcast
}};

bool publicIPv4(uint32_t a) {
  for (const auto& n : kRefused4) {
    uint32_t mask = n.bits == 0 ? 0 : ~uint32_t{0} << (32 - n.bits);
    if ((a & mask) == n.addr) return false;
  }
  return true;
}

uint32_t embedded4(const unsigned char* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

bool publicIPv6(const unsigned char* a) {
  auto zeros = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (a[i] != 0) return false;
    return true;
  };
  // Forms that carry an IPv4 address, which decides: IPv4-compatible (::/96,
  // which also covers :: and ::1), IPv4-mapped (::ffff:0:0/96), NAT64
  // (64:ff9b::/96) and 6to4 (2002::/16).
  if (zeros(0, 12)) return publicIPv4(embedded4(a + 12));
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return publicIPv4(embedded4(a + 12));
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12)) {
    return publicIPv4(embedded4(a + 12));
  }
  if (a[0] == 0x20 && a[1] == 0x02) return publicIPv4(embedded4(a + 2));
  if (a[0] == 0xff) return false;                          // multicast
  if ((a[0] & 0xfe) == 0xfc) return false;                 // unique local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false; // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false; // site-local fec0::/10
  return true;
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
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t v = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(v);
}

bool publicRelayHost(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    std::string literal(host.substr(1, host.size() - 2));
    unsigned char a[16];
    if (inet_pton(AF_INET6, literal.c_str(), a) != 1) return false;
    return publicIPv6(a);
  }
  if (host.empty() || host.size() > 253) return false;
  if (endsInNumber(host)) {
    auto a = parseIPv4Host(host);
    return a && publicIPv4(*a);
  }
  // A name of one label is completed by the resolver's search domains, which
  // point into the operator's own network; public relays have dotted names.
  auto labels = splitDots(host);
  if (labels.size() < 2) return false;
  for (auto l : labels)
    if (!dnsLabel(l)) return false;
  return true;
}

}  // namespace quorvel::service
