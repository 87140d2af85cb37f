// The detector's built-in settings, each written once. The service's flags,
// the model tool's options and the training code take their defaults from
// here, so a chain is measured with the settings it will be judged with.
#pragma once

#include <cstdint>

namespace quorvel::detect {

inline constexpr int64_t kDefaultPasses = 8;        // lattices per chain
inline constexpr int64_t kDefaultWindow = 500;      // tokens judged per text; 0 or less: all
inline constexpr double kDefaultThreshold = 0.5;    // least confidence of a published AI verdict
inline constexpr double kDefaultTrollThreshold = 0.05;  // least manipulation score published
inline constexpr int64_t kDefaultMinContent = 50;   // shortest note judged, in bytes

}  // namespace quorvel::detect
