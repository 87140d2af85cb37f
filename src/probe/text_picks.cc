#include "probe/text_picks.h"

#include "base/hex.h"

namespace quorvel::probe {

TextPicks::TextPicks(std::string_view text, uint64_t stream) : TextPicks(base::Sha256(text), stream) {}

TextPicks::TextPicks(const base::Sha256Digest& d, uint64_t stream) {
  auto& s = gen_.s;
  for (size_t w = 0; w < 4; ++w) {
    uint64_t v = 0;
    for (size_t b = 0; b < 8; ++b) v |= uint64_t{d[w * 8 + b]} << (8 * b);
    s[w] = v;
  }
  // SplitMix64 of the stream number folded into every word; an all-zero
  // state (which xoshiro cannot leave) is impossible for any digest mixed
  // this way except with astronomically small probability, and is mended.
  uint64_t z = stream;
  for (uint64_t& w : s) {
    z += 0x9E3779B97F4A7C15ULL;
    uint64_t m = z;
    m = (m ^ (m >> 30)) * 0xBF58476D1CE4E5B9ULL;
    m = (m ^ (m >> 27)) * 0x94D049BB133111EBULL;
    w ^= m ^ (m >> 31);
  }
  if ((s[0] | s[1] | s[2] | s[3]) == 0) s[0] = 1;
}

}  // namespace quorvel::probe
