/*
 * Checks DownloadURL against a table of server base URL, the URL a server answered and a blob
 * digest. The answer is kept only when it passes every check the cases probe: the server's own
 * host and port in any letter case, an https scheme (or http when the server itself is plain
 * http), and a last path segment equal to the digest in either case, with no query, fragment,
 * blank, line break, non-ASCII byte or excess length. Every other answer yields the server base, a
 * slash and the digest.
 */
#include "service/upload/download_url.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::service {
namespace {

// A server may name its own https URL of the blob; anything else it names is
// replaced by the blob's address on the server itself.
TEST(DownloadURLTest, Table) {
  // 64 hex digits shaped like a digest; the "digest in capitals" case shows the comparison ignores
  // letter case.
  const std::string digest(64, 'a');
  const std::string server = "https://blobs.example.com";
  const std::string own = server + "/" + digest;
  struct Case {
    const char* label;
    std::string server, answered, want;
  };
  // Kept answers come first, then rejected ones; the last two cases use a loopback http server,
  // whose fallback keeps http.
  const Case cases[] = {
      {"own https URL", server, own, own},
      {"own URL with a path before the digest", server, server + "/b/" + digest, server + "/b/" + digest},
      {"own host in other letter case", server, "https://Blobs.Example.COM/" + digest,
       "https://Blobs.Example.COM/" + digest},
      {"scheme in capitals", server, "HTTPS://blobs.example.com/" + digest, "HTTPS://blobs.example.com/" + digest},
      {"default port written out", server, "https://blobs.example.com:443/" + digest,
       "https://blobs.example.com:443/" + digest},
      {"digest in capitals", server, server + "/" + std::string(64, 'A'), server + "/" + std::string(64, 'A')},
      {"server with a port", "https://blobs.example.com:8443", "https://blobs.example.com:8443/" + digest,
       "https://blobs.example.com:8443/" + digest},
      {"no URL", server, "", own},
      {"plain http on the own host", server, "http://blobs.example.com/" + digest, own},
      {"another host", server, "https://downloads.elsewhere.test/" + digest, own},
      {"another host, plain http", server, "http://downloads.elsewhere.test/payload.exe", own},
      {"a host that only starts like the own", server, "https://blobs.example.com.evil.test/" + digest, own},
      {"user information naming the own host", server, "https://blobs.example.com@evil.test/" + digest, own},
      {"another port", server, "https://blobs.example.com:8443/" + digest, own},
      {"the default port of another server", "https://blobs.example.com:8443", own,
       "https://blobs.example.com:8443/" + digest},
      {"path that does not end in the digest", server, server + "/" + digest + ".exe", own},
      {"digest not a whole path segment", server, server + "/x" + digest, own},
      {"another digest", server, server + "/" + std::string(64, 'b'), own},
      {"no path", server, server, own},
      {"query after the digest", server, own + "?redirect=https://evil.test", own},
      {"fragment after the digest", server, own + "#x", own},
      {"query before the digest", server, server + "/?u=https://evil.test/" + digest, own},
      {"line break", server, own + "\r\ndownload: https://evil.test/", own},
      {"blank", server, "https://blobs.example.com/ " + digest, own},
      {"not ASCII", server, "https://blobs.example.com/\xc3\xa9/" + digest, own},
      {"another scheme", server, "ftp://blobs.example.com/" + digest, own},
      {"too long", server, server + "/" + std::string(3000, 'p') + "/" + digest, own},
      // Loopback test servers speak plain http; their fallback keeps their scheme.
      {"plain http server", "http://127.0.0.1:8080", "http://127.0.0.1:8080/" + digest,
       "http://127.0.0.1:8080/" + digest},
      {"plain http server, https URL on its host", "http://127.0.0.1:8080", "https://127.0.0.1:8080/" + digest,
       "https://127.0.0.1:8080/" + digest},
  };
  // The label is streamed so a failure names its case.
  for (const auto& c : cases) EXPECT_EQ(DownloadURL(c.server, c.answered, digest), c.want) << c.label;
}

}  // namespace
}  // namespace quorvel::service
