#include "net/address_rule.h"

#include <initializer_list>

namespace quorvel::net {

namespace {

// Networks given as (address, prefix length).
struct Net4 {
  uint32_t addr;
  int bits;
};

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// Every range that reaches nothing global: the special-purpose ranges that
// are not globally reachable, the documentation and benchmarking ranges
// (they reach whatever an operator's network routes there), multicast and
// the reserved rest.
constexpr std::array<Net4, 16> kRefused4 = {{
    {ip4(0, 0, 0, 0), 8},         // "this network", including the unspecified address
    {ip4(10, 0, 0, 0), 8},        // private
    {ip4(100, 64, 0, 0), 10},     // shared address space (carrier-grade NAT)
    {ip4(127, 0, 0, 0), 8},       // loopback
    {ip4(169, 254, 0, 0), 16},    // link-local, cloud metadata services
    {ip4(172, 16, 0, 0), 12},     // private
    {ip4(192, 0, 0, 0), 24},      // protocol assignments (its two anycast addresses serve no relay)
    {ip4(192, 0, 2, 0), 24},      // documentation
    {ip4(192, 88, 99, 0), 24},    // former 6to4 relay anycast
    {ip4(192, 168, 0, 0), 16},    // private
    {ip4(198, 18, 0, 0), 15},     // benchmarking
    {ip4(198, 51, 100, 0), 24},   // documentation
    {ip4(203, 0, 113, 0), 24},    // documentation
    {ip4(224, 0, 0, 0), 4},       // multicast
    {ip4(240, 0, 0, 0), 4},       // reserved, broadcast
    {ip4(255, 255, 255, 255), 32},  // limited broadcast (inside the reserved range; named for the reader)
}};

struct Net6 {
  std::array<unsigned char, 16> addr;
  int bits;
};

constexpr Net6 net6(std::initializer_list<unsigned> groups, int bits) {
  Net6 n{{}, bits};
  int i = 0;
  for (unsigned g : groups) {
    n.addr[i++] = static_cast<unsigned char>(g >> 8);
    n.addr[i++] = static_cast<unsigned char>(g & 0xff);
  }
  return n;
}

// Ranges inside global unicast (2000::/3) that reach nothing global. Teredo
// (2001::/32) is decided before these, by the IPv4 addresses it carries.
constexpr std::array<Net6, 3> kRefused6 = {{
    // Protocol assignments: benchmarking, ORCHID and ORCHIDv2 (identifiers,
    // not locators), and the anycast and AMT ranges, where no relay lives.
    net6({0x2001}, 23),
    net6({0x2001, 0x0db8}, 32),  // documentation
    net6({0x3fff}, 20),          // documentation
}};

bool inNet6(const unsigned char* a, const Net6& n) {
  int full = n.bits / 8, rest = n.bits % 8;
  for (int i = 0; i < full; ++i)
    if (a[i] != n.addr[i]) return false;
  if (rest == 0) return true;
  unsigned char mask = static_cast<unsigned char>(0xff << (8 - rest));
  return (a[full] & mask) == (n.addr[full] & mask);
}

uint32_t embedded4(const unsigned char* b) {
  return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
}

}  // namespace

bool PublicIPv4(uint32_t a) {
  for (const auto& n : kRefused4) {
    uint32_t mask = n.bits == 0 ? 0 : ~uint32_t{0} << (32 - n.bits);
    if ((a & mask) == n.addr) return false;
  }
  return true;
}

bool PublicIPv6(const std::array<unsigned char, 16>& bytes) {
  const unsigned char* a = bytes.data();
  auto zeros = [&](int from, int to) {
    for (int i = from; i < to; ++i)
      if (a[i] != 0) return false;
    return true;
  };
  // Forms that carry an IPv4 address, which decides: a translator on the
  // way (or the host's own stack) turns them into a connection to that
  // IPv4 address.
  // IPv4-compatible ::/96, which also covers :: and ::1.
  if (zeros(0, 12)) return PublicIPv4(embedded4(a + 12));
  // IPv4-mapped ::ffff:0:0/96.
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return PublicIPv4(embedded4(a + 12));
  // IPv4-translated (stateless translation) ::ffff:0:0:0/96.
  if (zeros(0, 8) && a[8] == 0xff && a[9] == 0xff && a[10] == 0 && a[11] == 0) return PublicIPv4(embedded4(a + 12));
  // Well-known NAT64 prefix 64:ff9b::/96.
  if (inNet6(a, net6({0x0064, 0xff9b}, 32)) && zeros(4, 12)) return PublicIPv4(embedded4(a + 12));
  // 6to4 2002::/16: the IPv4 address follows the prefix.
  if (inNet6(a, net6({0x2002}, 16))) return PublicIPv4(embedded4(a + 2));
  // Teredo 2001::/32: the server's IPv4 address follows the prefix, the
  // client's is the last 32 bits inverted; both must be public.
  if (inNet6(a, net6({0x2001, 0x0000}, 32))) {
    return PublicIPv4(embedded4(a + 4)) && PublicIPv4(~embedded4(a + 12));
  }
  // Only global unicast reaches anything global. Outside it lie, among the
  // unassigned rest, the local-use NAT64 prefix 64:ff9b:1::/48 (whose
  // translator is the operator's own), discard-only 100::/64, multicast,
  // unique-local, link-local and site-local addresses.
  if ((a[0] & 0xe0) != 0x20) return false;
  for (const auto& n : kRefused6)
    if (inNet6(a, n)) return false;
  return true;
}

bool PublicAddress(const boost::asio::ip::address& a) {
  if (a.is_v4()) return PublicIPv4(a.to_v4().to_uint());
  return PublicIPv6(a.to_v6().to_bytes());
}

}  // namespace quorvel::net
