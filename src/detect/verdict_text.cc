/*
 * Appends the executable's citation lines to the verdict's own text; a download line is written
 * only when a hash is also given.
 */
#include "detect/verdict_text.h"

#include "base/format.h"

namespace quorvel::detect {

std::string VerdictText(const grammar::Verdict& v, const SelfCitation& self) {
  std::string out = v.String(kProjectLink);
  if (!self.sha256.empty()) {
    out += base::Format("binary sha256: %s\n", self.sha256);
    if (!self.downloadURL.empty()) out += base::Format("download: %s\n", self.downloadURL);
  }
  return out;
}

}  // namespace quorvel::detect
