// Relay URL normalisation, which takes URLs from strangers' relay lists. Any
// bytes must be normalised or refused without crashing, and an accepted URL
// is printable ASCII, at most 255 bytes, ws or wss, names a host the address
// policy allows, and normalises to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "net/relay_host.h"
#include "net/relay_url.h"

namespace {

// The host of an accepted URL, found independently of the normaliser: the
// authority runs to the first "/", "?" or "#"; a bracketed IPv6 literal keeps
// its brackets; otherwise the host ends at the first ":".
std::string_view hostOf(std::string_view url) {
  url.remove_prefix(url.find("://") + 3);
  std::string_view authority = url.substr(0, url.find_first_of("/?#"));
  if (!authority.empty() && authority.front() == '[') return authority.substr(0, authority.find(']') + 1);
  return authority.substr(0, authority.find(':'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::net;
  const std::string url = normalizeURL(std::string_view(reinterpret_cast<const char*>(data), size));
  if (url.empty()) return 0;
  FUZZ_CHECK(url.size() <= 255, "at most 255 bytes");
  for (char c : url) FUZZ_CHECK(c > 0x20 && c < 0x7F, "printable ASCII without blanks");
  FUZZ_CHECK(url.starts_with("ws://") || url.starts_with("wss://"), "ws or wss");
  FUZZ_CHECK(publicRelayHost(hostOf(url)), "the host passes the address policy");
  FUZZ_CHECK(normalizeURL(url) == url, "normalising again changes nothing");
  return 0;
}
