// Seeded random picks for growing: every random choice the grower makes (the
// probe's walks, vacant-site draws, text order) comes from one ChaCha8Rand
// stream, so a corpus, its options and a seed always give the same chain.
//
// Thread safety: a SeededPicks is a plain value; one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "probe/seqprobe.h"
#include "spore/chacha8rand.h"

namespace quorvel::train {

class SeededPicks final : public probe::RandomPicks {
 public:
  explicit SeededPicks(const spore::ChaCha8Rand::Seed& seed) : rng_(seed) {}
  // Uniform in [0, n) (multiply-shift with rejection, no modulo bias).
  uint64_t Below(uint64_t n) override;
  uint64_t Uint64() { return rng_.Uint64(); }

 private:
  spore::ChaCha8Rand rng_;
};

// The 32-byte seed of one named stream derived from a 64-bit run seed: the
// run seed's bytes followed by the SHA-256-free mix of `purpose`, so that
// every stage (nucleation of generation 3, the threading of generation 3, the
// calibration walks, ...) has its own stream and changing one stage's use of
// randomness never shifts another's.
spore::ChaCha8Rand::Seed DeriveSeed(uint64_t runSeed, std::string_view purpose, uint64_t index = 0);

// A run seed written as 1 to 16 hex digits (an optional "0x" prefix).
std::optional<uint64_t> ParseSeed(std::string_view text);

// 64-bit FNV-1a of `bytes`: a stable text fingerprint (held-out share, text
// order), identical on every machine and run.
uint64_t Fingerprint(std::string_view bytes);

}  // namespace quorvel::train
