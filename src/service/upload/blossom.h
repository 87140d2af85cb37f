// Self-publication: at start-up the service uploads its own executable to
// Blossom blob servers (a PUT of the bytes to "<server>/upload", authorised by
// a signed kind 24242 event), so that verdicts can cite the program's SHA-256
// digest and a download URL.
//
// Outside answers are untrusted: an answer is accepted only with status 200 or
// 201; its "url" is used only when it is the blob's https URL on that server
// itself (download_url.h), and an answer that names another digest is refused. Requests follow no redirect and
// use no proxy, so the authorisation goes to the named server only.
//
// Thread safety: UploadSelf runs its requests on an io_context of its own on
// the calling thread and returns when all have ended; the signal may be fired
// from any thread. uploadBlob runs on the calling coroutine's executor, which
// must run its handlers one at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/tls_context.h"
#include "nostr/event.h"
#include "nostr/identity.h"
#include "service/upload/blob_info.h"

namespace quorvel::service {

// Where and how the upload goes. The defaults are the service's; tests point
// it at loopback servers, trust their test authority and shorten the limit.
struct UploadOptions {
  // Server base URLs ("https://host", no trailing slash); the built-in list by default.
  std::vector<std::string> servers;
  // The TLS client context for https servers; nullptr means the process's shared one.
  std::shared_ptr<net::TlsContext> tls;
  // Bounds each server's request from connecting to reading the answer.
  std::chrono::nanoseconds requestTimeout = std::chrono::seconds(30);
  // The file that is uploaded: the running executable.
  std::string executablePath = "/proc/self/exe";
  // The addresses a server's name may resolve to: public ones only, unless
  // the operator allows private ones (-allow-private-relays). Empty: any.
  net::AddressRule addressRule = net::PublicAddress;

  UploadOptions();
};

// The upload's authorisation: kind 24242, created now, tags ["t","upload"],
// ["x",hexHash], ["expiration", now + 300 s], signed by `id`.
base::Result<nostr::Event> authEvent(std::string_view hexHash, const nostr::Identity& id, int64_t now);

// Uploads `data` (whose digest is `hexHash`) to one server, authorised by an
// event signed with `id`, and returns the blob's download URL. `data` and `id`
// must stay alive until the coroutine ends. Fails with "sign auth: %w", the
// request's own error (see net/http_put.h), "parse response: %w", "digest
// mismatch: %s", or "HTTP %d: %s" with at most the first 200 bytes of the
// answer.
boost::asio::awaitable<base::Result<std::string>> uploadBlob(const base::RunSignal& signal, std::string server,
                                                             std::string_view data, std::string hexHash,
                                                             const nostr::Identity& id, UploadOptions options);

// Reads the executable once, logs its size and digest, uploads it to every
// server at once with one fresh identity, logs each outcome and a summary,
// and returns the digest with the URLs of the servers that accepted, in the
// order they finished (none when all failed). Returns when every request has
// ended; once `signal` fires they all end at once. Fails only with
// "read self: %w" or "keygen for blossom: %w".
base::Result<BlobInfo> UploadSelf(const base::RunSignal& signal, const UploadOptions& options);

// The start-up step: logs "uploading quorvel binary to blossom servers...",
// runs UploadSelf and returns its result, or logs the failure and returns
// nullptr, with which the service runs on without blob information.
std::shared_ptr<const BlobInfo> UploadSelfAtStartup(const base::RunSignal& signal,
                                                    const UploadOptions& options = UploadOptions());

}  // namespace quorvel::service
