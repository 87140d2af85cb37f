/*
 * Supplies kernel random bytes and a xoshiro256** generator for each thread. A thread's generator
 * is seeded from those bytes on its first pick, while SeededXoshiro256 gives reproducible
 * generators from one number.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace quorvel::base {
namespace {

Xoshiro256 seeded() {
  Xoshiro256 g;
  if (!SecureRandomBytes(g.s.data(), sizeof g.s)) {
    // getrandom cannot fail once the kernel pool is initialised; fall back to
    // the address of a local and a counter rather than aborting a pick.
    return SeededXoshiro256(reinterpret_cast<uintptr_t>(&g) ^ 0x9E3779B97F4A7C15ull);
  }
  // An all-zero state would stay zero forever, so one word is forced to be nonzero.
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 1;
  return g;
}

Xoshiro256& threadGenerator() {
  thread_local Xoshiro256 gen = seeded();
  return gen;
}

// Callers pass k as 7 or 45, so neither shift reaches 64.
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

}  // namespace

Xoshiro256 SeededXoshiro256(uint64_t seed) {
  Xoshiro256 g;
  for (auto& w : g.s) {
    seed += 0x9E3779B97F4A7C15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    w = z ^ (z >> 31);
  }
  if ((g.s[0] | g.s[1] | g.s[2] | g.s[3]) == 0) g.s[0] = 1;
  return g;
}

uint64_t Xoshiro256::Next() {
  uint64_t result = rotl(s[1] * 5, 7) * 9;
  uint64_t t = s[1] << 17;
  s[2] ^= s[0];
  s[3] ^= s[1];
  s[1] ^= s[2];
  s[0] ^= s[3];
  s[2] ^= t;
  s[3] = rotl(s[3], 45);
  return result;
}

uint64_t Xoshiro256::Below(uint64_t n) {
  // The high 64 bits of Next() times n lie in [0, n); the low word decides whether this draw falls
  // in the biased remainder.
  __uint128_t m = static_cast<__uint128_t>(Next()) * n;
  auto low = static_cast<uint64_t>(m);
  if (low < n) {
    // This is 2^64 mod n, computed only when low < n because the threshold is below n. For n = 3
    // the threshold is 1, so only low == 0 is drawn again.
    uint64_t threshold = (0 - n) % n;
    while (low < threshold) {
      m = static_cast<__uint128_t>(Next()) * n;
      low = static_cast<uint64_t>(m);
    }
  }
  return static_cast<uint64_t>(m >> 64);
}

Result<void> SecureRandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromCode(std::error_code(errno, std::system_category())));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Ok();
}

uint64_t RandomUint64() { return threadGenerator().Next(); }

uint64_t RandomBelow(uint64_t n) { return threadGenerator().Below(n); }

}  // namespace quorvel::base
