/*
 * Splits URLs after their scheme into what a connection needs. SplitAuthority does the shared
 * split of the authority, cut at the first "/", "?" or "#". ParseServerURL checks the scheme and
 * uses that split to check the host and the port. It then builds a ServerAddress with a default
 * port and a target of at least "/".
 */
#include "net/server_url.h"

#include <charconv>

#include "base/ascii.h"

namespace quorvel::net {

std::optional<UrlAuthority> SplitAuthority(std::string_view afterScheme) {
  UrlAuthority a;
  a.text = afterScheme.substr(0, afterScheme.find_first_of("/?#"));
  // Any "@" in the authority counts, even one inside brackets; both callers then refuse the whole
  // URL.
  a.hasUser = a.text.find('@') != std::string_view::npos;
  a.host = a.text;
  if (!a.text.empty() && a.text.front() == '[') {
    size_t close = a.text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view after = a.text.substr(close + 1);
    if (!after.empty() && after.front() != ':') return std::nullopt;
    a.host = a.text.substr(0, close + 1);
    a.hasPort = !after.empty();
    if (a.hasPort) a.port = after.substr(1);
  } else if (size_t colon = a.text.find(':'); colon != std::string_view::npos) {
    a.host = a.text.substr(0, colon);
    a.port = a.text.substr(colon + 1);
    a.hasPort = true;
  }
  return a;
}

base::Result<ServerAddress> ParseServerURL(std::string_view url, std::string_view plainScheme,
                                           std::string_view tlsScheme, std::string_view malformedText) {
  auto bad = [&] { return base::Fail(base::Error::New(std::string(malformedText))); };
  ServerAddress a;
  // True when the URL starts with `scheme` (any case) and "://"; `rest` is what follows.
  std::string_view rest;
  auto hasScheme = [&](std::string_view scheme) {
    if (url.size() < scheme.size() + 3 || !base::EqualFoldAscii(url.substr(0, scheme.size()), scheme)) return false;
    if (url.substr(scheme.size(), 3) != "://") return false;
    rest = url.substr(scheme.size() + 3);
    return true;
  };
  // The TLS scheme is tried first; a failed try leaves rest unset for the plain one.
  if (hasScheme(tlsScheme)) a.tls = true;
  else if (!hasScheme(plainScheme)) return bad();
  std::optional<UrlAuthority> split = SplitAuthority(rest);
  if (!split || split->hasUser) return bad();
  std::string_view authority = split->text, port = split->port;
  std::string_view host = split->host;
  if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
  // Everything after the authority (path, query and fragment) is measured on rest, because
  // authority is a view of its prefix.
  std::string_view tail = rest.substr(authority.size());
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (host.empty()) return bad();
  for (char c : port)
    if (c < '0' || c > '9') return bad();
  unsigned portNumber = 0;
  if (port.size() > 5) return bad();
  // An empty port leaves portNumber at 0 and gets the scheme's default below; the five-digit limit
  // keeps from_chars within unsigned range.
  std::from_chars(port.data(), port.data() + port.size(), portNumber);
  if (portNumber > 65535) return bad();
  // Built by appending: GCC 12 reports a false -Wrestrict overlap for
  // `"/" + std::string(...)` and for assigning short literals here.
  a.host.append(host.data(), host.size());
  if (port.empty()) a.port.append(a.tls ? "443" : "80");
  else a.port.append(port.data(), port.size());
  a.hostHeader.append(authority.data(), authority.size());
  if (tail.empty() || tail.front() == '?') a.target.push_back('/');
  a.target.append(tail.data(), tail.size());
  return a;
}

}  // namespace quorvel::net
