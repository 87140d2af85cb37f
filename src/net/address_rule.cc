#include "net/address_rule.h"

namespace quorvel::net {

namespace {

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
  // Forms that carry an IPv4 address, which decides: IPv4-compatible (::/96,
  // which also covers :: and ::1), IPv4-mapped (::ffff:0:0/96), NAT64
  // (64:ff9b::/96) and 6to4 (2002::/16).
  if (zeros(0, 12)) return PublicIPv4(embedded4(a + 12));
  if (zeros(0, 10) && a[10] == 0xff && a[11] == 0xff) return PublicIPv4(embedded4(a + 12));
  if (a[0] == 0x00 && a[1] == 0x64 && a[2] == 0xff && a[3] == 0x9b && zeros(4, 12)) {
    return PublicIPv4(embedded4(a + 12));
  }
  if (a[0] == 0x20 && a[1] == 0x02) return PublicIPv4(embedded4(a + 2));
  if (a[0] == 0xff) return false;                          // multicast
  if ((a[0] & 0xfe) == 0xfc) return false;                 // unique local fc00::/7
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return false; // link-local fe80::/10
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return false; // site-local fec0::/10
  return true;
}

bool PublicAddress(const boost::asio::ip::address& a) {
  if (a.is_v4()) return PublicIPv4(a.to_v4().to_uint());
  return PublicIPv6(a.to_v6().to_bytes());
}

}  // namespace quorvel::net
