// The client side of a TLS handshake on a connected TCP stream, as every
// outgoing TLS connection of the service does it: the certificate chain is
// verified against the context's trust, the certificate's name against the
// host the URL names, and a host name (never an address literal) is sent by
// SNI.
//
// Thread safety: runs on the stream's executor; one handshake per stream.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <string>

namespace quorvel::net {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Handshakes as a client for `host` within `deadline` (the TCP stream's own
// expiry, cleared afterwards). With `lean`, OpenSSL frees its read and write
// buffers whenever they are empty, for connections that exchange one or two
// short messages and are many at once.
boost::asio::awaitable<boost::system::error_code> TlsClientHandshake(TlsStream& tls, std::string host,
                                                                     std::chrono::steady_clock::time_point deadline,
                                                                     bool lean);

}  // namespace quorvel::net
