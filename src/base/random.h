// Randomness: the operating system's secure source for keys, and a fast
// process-wide pseudo-random source for random picks.
//
// Thread safety: every function is safe from any thread. The pseudo-random
// source is one generator per thread, each seeded from the secure source, so
// no lock or shared cache line is touched on a pick.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace quorvel::base {

// Fills `out` with `n` bytes from the kernel's secure source (getrandom).
Result<void> SecureRandomBytes(void* out, size_t n);

// A uniformly distributed 64-bit value from this thread's generator.
uint64_t RandomUint64();
// A uniformly distributed value in [0, n); n must be positive.
uint64_t RandomBelow(uint64_t n);

}  // namespace quorvel::base
