// One HTTP/1.1 PUT request over http or https: a byte body with a declared
// length, a few headers, and the answer's status and body.
//
// The client is deliberately narrow. It follows no redirect and reads no
// proxy settings from the environment, so a request's headers (the upload's
// authorisation among them) reach the host named in the URL and no other.
// TLS verifies the certificate chain and the certificate's name against the
// URL's host and sends the host name by SNI. The request is written while
// the answer is read, so an answer the server gives before reading the whole
// body (413) is reported with its status. At most a fixed number of answer
// bytes is read in all (HttpPutOptions::maxBody); past it reading stops, and
// a read error after the status line also just ends the body, keeping what
// arrived.
//
// Thread safety: HttpPut runs on the calling coroutine's executor, which must
// run its handlers one at a time (a single-threaded io_context or a strand).
// The signal may be fired from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/answer_budget.h"
#include "net/tls_context.h"

namespace quorvel::net {

struct HttpAnswer {
  int status = 0;
  std::string body;  // less than HttpPutOptions::maxBody bytes
};

struct HttpPutOptions {
  // The TLS client context for https URLs; nullptr means the process's shared one.
  std::shared_ptr<TlsContext> tls;
  // Bounds the whole request: name lookup, connect, handshake, sending and
  // reading the answer. Past it the request fails with "context deadline exceeded".
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  // The most answer bytes read in all: status line, headers, chunk framing
  // and extensions, body and trailers. An answer whose head does not fit
  // fails ("answer over <n> bytes"); a body that does not fit is cut.
  size_t maxBody = kMaxAnswerBytes;
  // The addresses the server's name may resolve to and be dialled at; empty: any.
  AddressRule addressRule = PublicAddress;
};

// Sends PUT `url` with `headers` and `body` (borrowed until the coroutine
// ends). Fails with "put <url>: <cause>" when the request cannot be built,
// sent or answered with a status line; the cause is "context canceled" once
// `signal` fires (which ends the request at once) and "context deadline
// exceeded" past the deadline.
boost::asio::awaitable<base::Result<HttpAnswer>> HttpPut(const base::RunSignal& signal, std::string url,
                                                         std::vector<std::pair<std::string, std::string>> headers,
                                                         std::string_view body, HttpPutOptions options);

}  // namespace quorvel::net
