// What the start-up upload learned about the service's own executable: its
// digest and where servers made it available. Verdicts cite both.
//
// Thread safety: filled during start-up, read-only once shared.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvel::service {

struct BlobInfo {
  std::string SHA256;             // 64 lower-case hex digits
  std::vector<std::string> URLs;  // download URLs, in the order the uploads finished
  // Each server's outcome: true when it took the upload.
  std::vector<std::pair<std::string, bool>> Servers;
};

}  // namespace quorvel::service
