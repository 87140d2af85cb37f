// Which resolved addresses an outgoing connection may dial.
//
// Relay URLs in the publication pool come from strangers' relay lists, so the
// host name of such a URL is chosen by a stranger, and so is whatever it
// resolves to: a name may point at loopback, at the operator's private
// network or at a cloud metadata service, and it may point elsewhere on the
// next lookup (DNS rebinding). Checking the name is therefore not enough: the
// rule is applied to every address the lookup returns, and the connection
// dials only the addresses that passed, never looking the name up again.
//
// Thread safety: pure functions; an AddressRule is called from the thread of
// the connection that uses it.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::net {

// True when `a` may be dialled. An empty rule lets every address through.
using AddressRule = std::function<bool(const boost::asio::ip::address& a)>;

// True for an IPv4 address (in host byte order) outside the loopback,
// "this network", private, shared (carrier-grade NAT), link-local, protocol
// assignment, documentation, benchmarking, former 6to4 relay, multicast and
// reserved ranges.
bool PublicIPv4(uint32_t a);

// True for a global unicast IPv6 address (2000::/3) outside the protocol
// assignment (2001::/23: benchmarking, ORCHID, ORCHIDv2, ...) and
// documentation ranges. A form that carries an IPv4 address is decided by
// that address instead, since a translator turns it into a connection there:
// IPv4-compatible (::/96, which covers :: and ::1), IPv4-mapped
// (::ffff:0:0/96), IPv4-translated (::ffff:0:0:0/96), NAT64 (64:ff9b::/96),
// 6to4 (2002::/16) and Teredo (2001::/32, whose server and client addresses
// must both be public). Everything outside global unicast is refused, which
// takes in local-use NAT64 (64:ff9b:1::/48), discard-only (100::/64),
// multicast, unique-local, link-local and site-local addresses.
bool PublicIPv6(const std::array<unsigned char, 16>& a);

// The public-address rule: PublicIPv4 or PublicIPv6 by the address's family.
bool PublicAddress(const boost::asio::ip::address& a);

}  // namespace quorvel::net
