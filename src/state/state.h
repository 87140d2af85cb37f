// The state bytes of a lattice node: a three-line Trigram and a six-line
// Hexagram made of an inner and an outer trigram.
//
// Trigram lines (bit: line): 0 bonding, 1 constraint, 2 energy. The
// operations neither check nor clear bits 3-7 of a Trigram; they carry them
// through. Hexagram bits 0-2 are the inner trigram, 3-5 the outer one; bits
// 6-7 hold no line and the node operations keep them zero.
//
// Thread safety: plain values, pure functions.
#pragma once

#include <cstdint>

namespace quorvel::state {

// Line indices, the bit argument of Flip and MoveLine.
inline constexpr uint8_t BitBonding = 0;
inline constexpr uint8_t BitConstraint = 1;
inline constexpr uint8_t BitEnergy = 2;

// The byte each state type is: made from its value and read as it.
class StateByte {
 public:
  constexpr StateByte() = default;
  constexpr StateByte(uint8_t v) : v_(v) {}  // NOLINT: a state is its byte
  constexpr operator uint8_t() const { return v_; }
  constexpr uint8_t Value() const { return v_; }

 protected:
  uint8_t v_ = 0;
};

class Trigram : public StateByte {
 public:
  using StateByte::StateByte;

  constexpr bool Bonding() const { return (v_ & 1u) != 0; }
  constexpr bool Constraint() const { return (v_ & 2u) != 0; }
  constexpr bool Energy() const { return (v_ & 4u) != 0; }

  // The receiver with one line set or cleared; every other bit unchanged.
  constexpr Trigram SetBonding(bool v) const { return set(0, v); }
  constexpr Trigram SetConstraint(bool v) const { return set(1, v); }
  constexpr Trigram SetEnergy(bool v) const { return set(2, v); }

  // The receiver with line `bit` toggled; unchanged for bit >= 3.
  constexpr Trigram Flip(uint8_t bit) const {
    if (bit >= 3) return *this;
    return Trigram(static_cast<uint8_t>(v_ ^ (1u << bit)));
  }

 private:
  constexpr Trigram set(unsigned bit, bool v) const {
    return Trigram(static_cast<uint8_t>(v ? (v_ | (1u << bit)) : (v_ & ~(1u << bit))));
  }
};

inline constexpr Trigram Earth{0};
inline constexpr Trigram Thunder{1};
inline constexpr Trigram Water{2};
inline constexpr Trigram Lake{3};
inline constexpr Trigram Fire{4};
inline constexpr Trigram Heaven{5};
inline constexpr Trigram Wind{6};
inline constexpr Trigram Mountain{7};

class Hexagram : public StateByte {
 public:
  using StateByte::StateByte;

  // Bits 0-2 and 3-5; bits 6-7 are ignored.
  constexpr Trigram Inner() const { return Trigram(static_cast<uint8_t>(v_ & 7u)); }
  constexpr Trigram Outer() const { return Trigram(static_cast<uint8_t>((v_ >> 3) & 7u)); }

  // Toggles line `bit` of the inner trigram (inner true) or of the outer one;
  // unchanged for bit > 2.
  constexpr Hexagram MoveLine(bool inner, uint8_t bit) const {
    if (bit > 2) return *this;
    unsigned shift = inner ? bit : bit + 3u;
    return Hexagram(static_cast<uint8_t>(v_ ^ (1u << shift)));
  }
};

// inner | outer << 3 in 8 bits. Neither argument is masked: callers pass 0-7,
// which keeps bits 6-7 clear.
constexpr Hexagram Hex(Trigram inner, Trigram outer) {
  return Hexagram(static_cast<uint8_t>(inner.Value() | (outer.Value() << 3)));
}

}  // namespace quorvel::state
