// Points in time and durations as the harvest command takes them on its
// command line, and the UTC form it prints.
//
// Thread safety: pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::train {

// Unix seconds from "1669766400" (decimal digits), "2022-11-30" (midnight
// UTC at the start of that day) or an RFC 3339 time such as
// "2022-11-30T12:00:00Z" or "2022-11-30T13:00:00+01:00" (a fraction of a
// second is dropped). Errors read "invalid time <text>: <cause>".
base::Result<int64_t> ParseHarvestTime(std::string_view text);

// "2022-11-30T00:00:00Z" for unix seconds.
std::string FormatUnixUTC(int64_t unixSeconds);

// A duration written as whole seconds ("90") or as Go writes durations, units
// h, m and s in that order ("30m", "1h30m", "45s"). Errors read
// "invalid duration <text>".
base::Result<std::chrono::seconds> ParseHarvestDuration(std::string_view text);

}  // namespace quorvel::train
