// Splitting the URL of a server (ws, wss, http, https) into what a connection
// to it needs.
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::net {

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
