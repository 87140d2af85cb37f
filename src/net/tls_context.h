// TLS client contexts. Building a context and loading the system trust store
// costs tens of milliseconds of CPU and most of a megabyte, so the process
// makes one at start-up and every outgoing TLS connection (the watch relay,
// each publication, each upload) shares it.
//
// Every context made here verifies the peer's certificate chain against the
// system trust store (OpenSSL honours SSL_CERT_FILE and SSL_CERT_DIR there),
// plus an optional extra authority; host-name checks and SNI are per
// connection and stay with the caller.
//
// Thread safety: a finished context is only read by the connections that use
// it, which OpenSSL allows from any number of threads.
#pragma once

#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace quorvel::net {

using TlsContext = boost::asio::ssl::context;

// A new client context trusting the system store and, when not empty,
// `extraCaPem` (PEM text of one or more certificate authorities). Fails with
// "load trust store: ..." when the store cannot be loaded, or holds no
// authority and no extra one is given.
base::Result<std::shared_ptr<TlsContext>> NewClientTlsContext(std::string_view extraCaPem = {});

// The process-wide client context, made on the first call (start-up makes
// that call before any connection is opened) and shared from then on.
const std::shared_ptr<TlsContext>& SharedClientTlsContext();

// Why the process-wide context trusts no one, when it does not: start-up
// ends with this error rather than run with every TLS connection failing.
std::optional<base::Error> SharedClientTlsContextError();

}  // namespace quorvel::net
