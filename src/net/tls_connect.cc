/*
 * Sets up one client TLS stream for a host: the certificate name is checked against that host and
 * SNI is sent only for names. It then runs the handshake under the TCP stream's deadline.
 */
#include "net/tls_connect.h"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quorvel::net {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using boost::system::error_code;

asio::awaitable<error_code> TlsClientHandshake(TlsStream& tls, std::string host,
                                               std::chrono::steady_clock::time_point deadline, bool lean) {
  tls.set_verify_callback(ssl::host_name_verification(host));
  if (lean) SSL_set_mode(tls.native_handle(), SSL_MODE_RELEASE_BUFFERS);
  error_code parseEc;
  // Only whether host parses as an IP address matters here; a failed parse means a name.
  asio::ip::make_address(host, parseEc);
  // SNI carries host names only, never address literals.
  if (parseEc && !SSL_set_tlsext_host_name(tls.native_handle(), host.c_str())) {
    // OpenSSL returned 0 for the name, so no handshake is attempted.
    co_return error_code(asio::error::invalid_argument);
  }
  auto& lowest = boost::beast::get_lowest_layer(tls);
  // The deadline bounds every read and write of the handshake through the TCP layer; clearing it
  // afterwards leaves later traffic to set its own.
  lowest.expires_at(deadline);
  auto [ec] = co_await tls.async_handshake(ssl::stream_base::client, asio::as_tuple(asio::use_awaitable));
  lowest.expires_never();
  co_return ec;
}

}  // namespace quorvel::net
