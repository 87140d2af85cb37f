// Which download URL a verdict cites for the service's executable.
//
// Every verdict names the program that made it by its digest and one place to
// fetch it. The place comes from a blob server's answer, and any one of the
// servers may be hostile: a URL on another host, over plain http or with a
// path that does not name the blob would let that server send every reader
// of every verdict wherever it likes, next to the real digest. So a server's
// own URL is cited only when it could not point anywhere the server does not
// already answer for the blob; otherwise the blob's address on the server
// itself, "<server>/<sha256>", is cited, which is where blob servers serve a
// blob by its digest.
//
// Thread safety: pure.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::service {

// The URL to cite for the blob `hexHash` uploaded to the server at base URL
// `server` ("https://host[:port]", no trailing slash), whose answer named
// `answered` (possibly empty). `answered` is kept only when it is an https
// URL of printable ASCII on the server's own host and port, without user
// information, query or fragment, whose path ends in "/" followed by the
// digest; anything else gives "<server>/<hexHash>".
std::string DownloadURL(std::string_view server, std::string_view answered, std::string_view hexHash);

}  // namespace quorvel::service
