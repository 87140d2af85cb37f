// Randomness: the operating system's secure source for keys, and a fast
// process-wide pseudo-random source for random picks.
//
// Thread safety: every function is safe from any thread. The pseudo-random
// source is one generator per thread, each seeded from the secure source, so
// no lock or shared cache line is touched on a pick.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/error.h"

namespace quorvel::base {

// xoshiro256**: small state, fast, good statistical quality for picks; not
// for keys. A plain value: the per-thread source below and the text-seeded
// picks of the probe are both one of these.
struct Xoshiro256 {
  std::array<uint64_t, 4> s{};  // never all zero

  uint64_t Next();
  // Uniform in [0, n); n must be positive. Lemire's multiply-shift with
  // rejection: unbiased and division-free on the fast path.
  uint64_t Below(uint64_t n);
};

// Fills `out` with `n` bytes from the kernel's secure source (getrandom).
Result<void> SecureRandomBytes(void* out, size_t n);

// A generator whose state splitmix64 spreads from `seed` (never all zero):
// the same seed gives the same sequence.
Xoshiro256 SeededXoshiro256(uint64_t seed);

// A uniformly distributed 64-bit value from this thread's generator.
uint64_t RandomUint64();
// A uniformly distributed value in [0, n); n must be positive.
uint64_t RandomBelow(uint64_t n);

}  // namespace quorvel::base
