// The -watch flag's value: one relay URL or several, separated by commas.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::service {

// The relay URLs of `flag`, in order, white space around each trimmed and
// repeats dropped. Fails with "-watch: empty relay URL in \"<flag>\"" on an
// empty entry and "-watch: more than 64 relays" past kMaxWatchRelays.
base::Result<std::vector<std::string>> ParseWatchList(std::string_view flag);

}  // namespace quorvel::service
