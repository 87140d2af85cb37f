// Which hosts a relay URL taken from a stranger's relay list may name.
//
// This is the first of two checks: it refuses URLs by their spelling, so that
// the pool never holds them; the connection then checks every address a name
// resolves to (net/address_rule.h), which no spelling can get around.
//
// Pool URLs come from anyone's relay list, and the service connects to every
// one of them to publish. A URL naming an address inside the operator's
// network (loopback, private, link-local, ...) would turn each verdict into a
// request from inside that network, so such hosts are refused here, in every
// spelling that URL parsers and name resolvers accept: "127.1", "2130706433",
// "0x7f000001" and "0177.0.0.1" are all 127.0.0.1 to getaddrinfo and to
// browsers, and "[::ffff:127.0.0.1]" is 127.0.0.1 in IPv6 clothing.
//
// Thread safety: pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::net {

// Parses a host the way the WHATWG URL standard parses IPv4 hosts: one to four
// dot-separated parts (a trailing dot allowed), each decimal, octal (leading
// 0) or hexadecimal (0x), the last part filling the remaining bytes. Nothing
// when `host` is not such an address.
std::optional<uint32_t> parseIPv4Host(std::string_view host);

// True when the URL standard would read `host` as an IPv4 address (its last
// label is a number), whether or not it parses as one.
bool endsInNumber(std::string_view host);

// True when a pool URL may name `host` (as written between "//" and the
// port; IPv6 literals in brackets): a DNS name of at least two labels, or an
// IP literal outside the loopback, unspecified, private, shared, link-local,
// multicast and reserved ranges.
bool publicRelayHost(std::string_view host);

// publicRelayHost, or with `allowPrivate` (an operator's private network,
// the demonstration, tests) any well-formed host: IP literals of every range
// and names of one label too.
bool relayHostAllowed(std::string_view host, bool allowPrivate);

}  // namespace quorvel::net
