// Relay URLs as the pool takes them from strangers' relay lists: the one
// parser of a relay URL's authority, and the host a URL counts against.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::net {

// The normalised relay URL, or "" when it is refused. White space (Unicode's)
// is trimmed and trailing slashes removed; refused are URLs that do not start
// with "ws://" or "wss://" exactly, that name localhost or 127.0.0.1 anywhere,
// that are longer than 255 bytes, that hold a byte outside printable ASCII or
// one no URL holds unescaped (blanks, quotes, ...), that have a user part or a
// port outside 1-65535, or whose host is not a dotted DNS name or a public IP
// literal (relay_host.h). Letter case is kept. An accepted URL normalises to
// itself. With `allowPrivate` (the operator's -allow-private-relays) hosts of
// any address range, localhost and single-label names are accepted too.
std::string normalizeURL(std::string_view u, bool allowPrivate = false);

// The host a relay URL counts against in the per-host share: the host part
// in lower case, without port, path or brackets' contents changed. Every URL
// of one host (other paths, other ports) counts against the same host.
std::string poolHostKey(std::string_view normalizedURL);

}  // namespace quorvel::net
