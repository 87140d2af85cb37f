#include "service/upload/blossom.h"

#include <simdjson.h>

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "base/ascii.h"
#include "base/format.h"
#include "base/hex.h"
#include "base/json_decode.h"
#include "base/log.h"
#include "service/settings.h"
#include "service/upload/download_url.h"
#include "net/http_put.h"

namespace quorvel::service {

namespace asio = boost::asio;

namespace {

// The most answer bytes quoted in an error (the most read is
// net::kMaxAnswerBytes, the HTTP client's own bound).
constexpr size_t kQuotedAnswerBytes = 200;
// How long the authorisation stays valid.
constexpr int64_t kAuthLifetimeSeconds = 300;

// Reads the whole file at `path`.
base::Result<std::string> readFile(const std::string& path) {
  auto sysError = [&](const char* step) {
    return base::Fail(
        base::Errorf("%s %s: %w", step, path, base::Error::FromCode(std::error_code(errno, std::system_category()))));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysError("open");
  std::string data;
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = sysError("read");
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    data.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// The two keys of an upload answer that are read.
struct UploadAnswer {
  std::string url;
  std::string sha256;
};

base::Result<UploadAnswer> decodeAnswer(std::string_view body) {
  simdjson::dom::parser parser;
  auto doc = base::json::Parse(parser, body);
  if (!doc) return base::Fail(doc.error());
  simdjson::dom::object obj;
  if (doc->get_object().get(obj) != simdjson::SUCCESS) {
    return base::Fail(base::json::KindError(*doc, "answer", "object"));
  }
  static constexpr std::string_view kFields[] = {"url", "sha256"};
  UploadAnswer a;
  for (auto field : obj) {
    int i = base::json::MatchField(field.key, kFields);
    if (i < 0) continue;
    auto r = base::json::DecodeString(field.value, i == 0 ? a.url : a.sha256, kFields[i]);
    if (!r) return base::Fail(r.error());
  }
  return a;
}

// One server's upload task: runs uploadBlob and logs and records its outcome.
asio::awaitable<void> uploadTask(const base::RunSignal& signal, std::string server, std::string_view data,
                                 std::string hexHash, const nostr::Identity& id, UploadOptions options,
                                 BlobInfo& info) {
  auto url = co_await uploadBlob(signal, server, data, std::move(hexHash), id, std::move(options));
  info.Servers.emplace_back(server, url.has_value());
  if (!url) {
    // The error may quote the server's answer: escaped so it cannot forge log lines.
    base::Logf("blossom %s: %v", server, base::EscapeForLog(url.error().Text()));
    co_return;
  }
  // Every task runs on the one thread of UploadSelf's io_context, so the
  // URLs are appended one at a time, in the order the uploads finished.
  info.URLs.push_back(*url);
  base::Logf("blossom %s: uploaded → %s", server, *url);
}

}  // namespace

UploadOptions::UploadOptions() : servers(blossomServers.begin(), blossomServers.end()) {}

base::Result<nostr::Event> authEvent(std::string_view hexHash, const nostr::Identity& id, int64_t now) {
  nostr::Event ev;
  ev.Kind = 24242;
  ev.CreatedAt = now;
  ev.Tags = nostr::Tags{
      {"t", "upload"},
      {"x", std::string(hexHash)},
      {"expiration", std::to_string(now + kAuthLifetimeSeconds)},
  };
  ev.Content = "quorvel binary upload";
  if (auto r = nostr::Sign(ev, id); !r) return base::Fail(r.error());
  return ev;
}

asio::awaitable<base::Result<std::string>> uploadBlob(const base::RunSignal& signal, std::string server,
                                                     std::string_view data, std::string hexHash,
                                                     const nostr::Identity& id, UploadOptions options) {
  // The limit bounds the whole request, from connecting to reading the answer.
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.requestTimeout);

  // One clock reading serves both times, so the authorisation lives exactly
  // its 300 seconds.
  auto auth = authEvent(hexHash, id, static_cast<int64_t>(std::time(nullptr)));
  if (!auth) co_return base::Fail(base::Errorf("sign auth: %w", auth.error()));
  std::string authorization = "Nostr " + base::Base64Encode(nostr::EncodeEvent(*auth));

  net::HttpPutOptions put;
  put.tls = options.tls;
  put.deadline = deadline;
  put.addressRule = options.addressRule;
  std::vector<std::pair<std::string, std::string>> headers;
  headers.emplace_back("Authorization", std::move(authorization));
  headers.emplace_back("Content-Type", "application/octet-stream");
  auto answer = co_await net::HttpPut(signal, server + "/upload", std::move(headers), data, put);
  if (!answer) co_return base::Fail(answer.error());

  // 201 Created is how servers answer a blob they had not stored before; it
  // carries the same descriptor as 200.
  if (answer->status != 200 && answer->status != 201) {
    std::string_view quoted(answer->body);
    co_return base::Fail(base::Errorf("HTTP %d: %s", answer->status, quoted.substr(0, kQuotedAnswerBytes)));
  }
  auto decoded = decodeAnswer(answer->body);
  if (!decoded) co_return base::Fail(base::Errorf("parse response: %w", decoded.error()));
  // A descriptor of another blob would be cited as this executable.
  if (!decoded->sha256.empty() && !base::EqualFoldAscii(decoded->sha256, hexHash)) {
    co_return base::Fail(
        base::Errorf("digest mismatch: %s", std::string_view(decoded->sha256).substr(0, kQuotedAnswerBytes)));
  }
  co_return DownloadURL(server, decoded->url, hexHash);
}

base::Result<BlobInfo> UploadSelf(const base::RunSignal& signal, const UploadOptions& options) {
  auto data = readFile(options.executablePath);
  if (!data) return base::Fail(base::Errorf("read self: %w", data.error()));
  BlobInfo info;
  info.SHA256 = base::Sha256Hex(*data);
  base::Logf("quorvel binary: %d bytes, sha256 %s", data->size(), info.SHA256);

  auto id = nostr::NewIdentity();
  if (!id) return base::Fail(base::Errorf("keygen for blossom: %w", id.error()));

  // Every server at once; the same bytes go to each.
  asio::io_context io(1);
  for (const auto& server : options.servers) {
    asio::co_spawn(io, uploadTask(signal, server, *data, info.SHA256, *id, options, info), asio::detached);
  }
  io.run();

  base::Logf("blossom upload: %d/%d servers accepted", info.URLs.size(), options.servers.size());
  return info;
}


std::shared_ptr<const BlobInfo> UploadSelfAtStartup(const base::RunSignal& signal, const UploadOptions& options) {
  base::LogLine("uploading quorvel binary to blossom servers...");
  auto info = UploadSelf(signal, options);
  if (!info) {
    base::Logf("blossom upload failed (continuing without): %v", info.error());
    return nullptr;
  }
  return std::make_shared<const BlobInfo>(std::move(*info));
}

}  // namespace quorvel::service
