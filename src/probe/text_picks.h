// Random picks drawn from the text being judged.
//
// The probe's random walks (the start of a relocation walk after a miss, and
// each step of it) decide a verdict. Drawing them from a generator seeded by
// the SHA-256 of the judged text makes the verdict a function of the program,
// the chain and the text alone: the same note judged again, on another run,
// thread count or machine, gets the same verdict, so anyone holding the cited
// executable can reproduce a published verdict exactly.
//
// The generator is xoshiro256** over the digest's four little-endian 64-bit
// words: plain integer arithmetic, identical everywhere.
//
// Thread safety: a TextPicks is a plain value used by one walk at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/hex.h"
#include "base/random.h"
#include "probe/seqprobe.h"

namespace quorvel::probe {

class TextPicks final : public RandomPicks {
 public:
  // Seeded by SHA-256 of `text`, optionally mixed with a stream number so
  // that two chains walking the same text draw independent picks.
  explicit TextPicks(std::string_view text, uint64_t stream = 0);
  // The same from the text's digest, for a caller that needs several
  // streams of one text and hashes it once.
  TextPicks(const base::Sha256Digest& digest, uint64_t stream);
  uint64_t Below(uint64_t n) override { return gen_.Below(n); }
  uint64_t Next() { return gen_.Next(); }

 private:
  base::Xoshiro256 gen_;
};

}  // namespace quorvel::probe
