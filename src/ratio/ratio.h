// Exact rationals of two signed 64-bit integers.
//
// Every fraction of the lattice core and the model documents is a Ratio so
// that values compare and persist exactly; floating point appears only where a
// caller asks for Float64.
//
// Normal form: Denom > 0, gcd(|Num|, Denom) = 1, zero written 0/1. New and the
// four arithmetic operations return normal form; Neg and Abs keep it. The
// default value 0/0 is "nothing to report": IsZero is true, Float64 is 0.0,
// String gives "0/0", it is not Equal to Zero, Less/Greater against anything
// are false, and Add/Sub with it give 0/1.
//
// Arithmetic is 64-bit two's complement and wraps on overflow (computed through
// uint64_t, so there is no undefined behaviour); x / -1 negates and x % -1 is 0.
// The values this system computes with are small counts, far from overflow.
//
// Preconditions: New with a zero denominator, Div by a zero ratio and ScaleInt
// on a ratio with a zero denominator throw PreconditionError. Callers guarantee
// them; nothing catches the exception.
//
// Thread safety: Ratio is a plain value; every function is pure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>

namespace quorvel::ratio {

// Thrown on a violated precondition; what() is the fixed message
// ("ratio: zero denominator", "ratio: division by zero").
class PreconditionError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

struct Ratio {
  int64_t Num = 0;
  int64_t Denom = 0;

  Ratio Add(Ratio o) const;
  Ratio Sub(Ratio o) const;
  Ratio Mul(Ratio o) const;
  // Throws "ratio: division by zero" when o.Num is 0.
  Ratio Div(Ratio o) const;
  // -Num/Denom and |Num|/Denom, not re-normalised.
  Ratio Neg() const;
  Ratio Abs() const;

  // Cross-multiplied comparisons: exact for positive denominators whose cross
  // products fit in 64 bits; operands are not normalised first.
  bool Less(Ratio o) const;
  bool LessEq(Ratio o) const;
  bool Greater(Ratio o) const;
  // Field by field: equal values compare Equal only when both are in normal form.
  bool Equal(Ratio o) const { return Num == o.Num && Denom == o.Denom; }

  bool IsZero() const { return Num == 0; }
  bool IsPositive() const { return Num > 0; }
  bool IsNegative() const { return Num < 0; }

  // Num/Denom in double precision; 0.0 when Denom is 0.
  double Float64() const;
  // (n*Num)/Denom truncated toward zero, multiplying first. Throws
  // "ratio: zero denominator" when Denom is 0.
  int64_t ScaleInt(int64_t n) const;
  // lo when below lo, hi when above hi, else the receiver.
  Ratio Clamp(Ratio lo, Ratio hi) const;
  // "Num/Denom" in decimal, e.g. "3/10", "-1/2", "0/0".
  std::string String() const;

  // Field-wise, the same as Equal.
  friend bool operator==(const Ratio&, const Ratio&) = default;
};

// num/denom in normal form. Throws "ratio: zero denominator" when denom is 0.
Ratio New(int64_t num, int64_t denom);

inline constexpr Ratio Zero{0, 1};
inline constexpr Ratio One{1, 1};

// Prints String(), for test failure messages.
void PrintTo(const Ratio& r, std::ostream* os);

}  // namespace quorvel::ratio
