// The text a published verdict carries. The service's publication, its
// -judge mode and the model tool's judge all print it through here, so what
// -judge prints for a text is what the service publishes for it.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "grammar/verdict.h"

namespace quorvel::detect {

// The project's page: it ends every verdict's own lines, and notes that
// contain it are never judged (so verdicts are not judged in turn).
inline constexpr std::string_view kProjectLink = "https://quorvel.org";

// Which executable judged: its SHA-256 (hex) and where it can be fetched.
struct SelfCitation {
  std::string sha256;       // empty: the executable is not cited
  std::string downloadURL;  // empty: no "download:" line
};

// The verdict's lines ending with kProjectLink, then "binary sha256: <hex>"
// and "download: <url>" as far as `self` names them.
std::string VerdictText(const grammar::Verdict& v, const SelfCitation& self = {});

}  // namespace quorvel::detect
