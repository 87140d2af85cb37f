#include "net/server_url.h"

#include <charconv>

namespace quorvel::net {

base::Result<ServerAddress> ParseServerURL(std::string_view url, std::string_view plainScheme,
                                           std::string_view tlsScheme, std::string_view malformedText) {
  auto bad = [&] { return base::Fail(base::Error::New(std::string(malformedText))); };
  ServerAddress a;
  // True when the URL starts with `scheme` (any case) and "://"; `rest` is what follows.
  std::string_view rest;
  auto hasScheme = [&](std::string_view scheme) {
    if (url.size() < scheme.size() + 3) return false;
    for (size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c != scheme[i]) return false;
    }
    if (url.substr(scheme.size(), 3) != "://") return false;
    rest = url.substr(scheme.size() + 3);
    return true;
  };
  if (hasScheme(tlsScheme)) a.tls = true;
  else if (!hasScheme(plainScheme)) return bad();
  size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
  if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
  if (authority.find('@') != std::string_view::npos) return bad();
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad();
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return bad();
  for (char c : port)
    if (c < '0' || c > '9') return bad();
  unsigned portNumber = 0;
  if (port.size() > 5) return bad();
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
