// Splitting the URL of a server (ws, wss, http, https) into what a connection
// to it needs.
//
// Thread safety: pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::net {

// The authority of a URL: what follows "scheme://" up to the first "/", "?"
// or "#", split at the first ":" outside an IPv6 literal's brackets.
struct UrlAuthority {
  std::string_view text;  // the whole authority, as written
  std::string_view host;  // as written; an IPv6 literal keeps its brackets
  std::string_view port;  // the digits after ":", unchecked
  bool hasPort = false;   // a ":" follows the host, even with nothing after it
  bool hasUser = false;   // the authority holds "@"
};

// Splits the part of a URL after "scheme://". Nothing when an IPv6 literal's
// "[" is not closed, or when anything but ":" follows its "]".
std::optional<UrlAuthority> SplitAuthority(std::string_view afterScheme);

struct ServerAddress {
  bool tls = false;
  std::string host;        // without IPv6 brackets
  std::string port;        // decimal; the scheme's default when the URL has none
  std::string hostHeader;  // host[:port] as written in the URL
  std::string target;      // path and query, at least "/"
};

// Splits `url`, whose scheme (any case) must be `plainScheme` or `tlsScheme`
// ("ws"/"wss", "http"/"https"); plain defaults to port 80, TLS to 443. A URL
// with user information, an empty host or a bad port is refused with
// `malformedText`. The fragment is dropped.
base::Result<ServerAddress> ParseServerURL(std::string_view url, std::string_view plainScheme,
                                           std::string_view tlsScheme, std::string_view malformedText);

}  // namespace quorvel::net
