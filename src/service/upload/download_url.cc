#include "service/upload/download_url.h"

#include "base/ascii.h"
#include "base/format.h"
#include "net/server_url.h"

namespace quorvel::service {

namespace {

// The longest URL a verdict cites.
constexpr size_t kMaxURLBytes = 2048;

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && base::EqualFoldAscii(s.substr(s.size() - suffix.size()), suffix);
}

// True when the server's `answered` URL may be cited for `hexHash`.
bool ownBlobURL(std::string_view server, std::string_view answered, std::string_view hexHash) {
  if (answered.size() > kMaxURLBytes) return false;
  // No control bytes or blanks that would forge log lines or verdict text,
  // no query or fragment that the digest check would not cover.
  for (char c : answered)
    if (c <= 0x20 || c >= 0x7f || c == '?' || c == '#') return false;
  auto own = net::ParseServerURL(server, "http", "https", "malformed server URL");
  auto named = net::ParseServerURL(answered, "http", "https", "malformed URL");
  if (!own || !named || !named->tls) return false;
  if (!base::EqualFoldAscii(named->host, own->host) || named->port != own->port) return false;
  return endsWithNoCase(named->target, "/" + std::string(hexHash));
}

}  // namespace

std::string DownloadURL(std::string_view server, std::string_view answered, std::string_view hexHash) {
  if (ownBlobURL(server, answered, hexHash)) return std::string(answered);
  return base::Format("%s/%s", server, hexHash);
}

}  // namespace quorvel::service
