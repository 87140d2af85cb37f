// Durations printed in compact unit form: "0s", "1.5s", "32s", "1m0s",
// "1h0m0s", and "250ms", "3µs", "7ns" below one second.
//
// Thread safety: pure.
#pragma once

#include <chrono>
#include <string>

namespace quorvel::base {

std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace quorvel::base
