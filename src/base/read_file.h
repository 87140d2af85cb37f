// Reading a whole input file, as the command-line tools take their texts.
#pragma once

#include <string>

#include "base/error.h"

namespace quorvel::base {

// The whole content of `path`; "-" reads standard input. Errors read
// "read <path>: <cause>".
Result<std::string> ReadAll(const std::string& path);

}  // namespace quorvel::base
