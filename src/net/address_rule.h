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
// assignment, multicast and reserved ranges.
bool PublicIPv4(uint32_t a);

// True for an IPv6 address outside the multicast, unique-local, link-local
// and site-local ranges whose embedded IPv4 address, for the forms that carry
// one (IPv4-compatible, which covers :: and ::1, IPv4-mapped, NAT64 and
// 6to4), is public too.
bool PublicIPv6(const std::array<unsigned char, 16>& a);

// The public-address rule: PublicIPv4 or PublicIPv6 by the address's family.
bool PublicAddress(const boost::asio::ip::address& a);

}  // namespace quorvel::net
