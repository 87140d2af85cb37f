#include "ratio/ratio.h"

#include <ostream>

namespace quorvel::ratio {
namespace {

// Wrapping signed arithmetic: the operations go through uint64_t, whose
// overflow is defined, and convert back (modular since C++20).
int64_t wrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
int64_t wrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
int64_t wrapMul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
int64_t wrapNeg(int64_t a) { return static_cast<int64_t>(0 - static_cast<uint64_t>(a)); }
int64_t wrapAbs(int64_t a) { return a < 0 ? wrapNeg(a) : a; }

// Truncating division; INT64_MIN / -1 wraps to INT64_MIN instead of trapping.
// b must not be 0.
int64_t wrapDiv(int64_t a, int64_t b) { return b == -1 ? wrapNeg(a) : a / b; }
// Truncating remainder; anything % -1 is 0. b must not be 0.
int64_t wrapRem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

int64_t gcd(int64_t a, int64_t b) {
  while (b != 0) {
    int64_t r = wrapRem(a, b);
    a = b;
    b = r;
  }
  return a;
}

// Reduces num/denom. The denominator is not checked here: a zero one reaches
// this only from arithmetic on operands that were not in normal form, and then
// gives ±1/0 (g = |num|).
Ratio normalize(int64_t num, int64_t denom) {
  if (num == 0) return Zero;
  if (denom < 0) {
    num = wrapNeg(num);
    denom = wrapNeg(denom);
  }
  int64_t g = gcd(wrapAbs(num), denom);
  // g is never 0 here: num != 0 and gcd(a, 0) = a.
  return Ratio{wrapDiv(num, g), wrapDiv(denom, g)};
}

}  // namespace

Ratio New(int64_t num, int64_t denom) {
  if (denom == 0) throw PreconditionError("ratio: zero denominator");
  return normalize(num, denom);
}

Ratio Ratio::Add(Ratio o) const {
  return normalize(wrapAdd(wrapMul(Num, o.Denom), wrapMul(Denom, o.Num)), wrapMul(Denom, o.Denom));
}

Ratio Ratio::Sub(Ratio o) const {
  return normalize(wrapSub(wrapMul(Num, o.Denom), wrapMul(Denom, o.Num)), wrapMul(Denom, o.Denom));
}

Ratio Ratio::Mul(Ratio o) const { return normalize(wrapMul(Num, o.Num), wrapMul(Denom, o.Denom)); }

Ratio Ratio::Div(Ratio o) const {
  if (o.Num == 0) throw PreconditionError("ratio: division by zero");
  return normalize(wrapMul(Num, o.Denom), wrapMul(Denom, o.Num));
}

Ratio Ratio::Neg() const { return Ratio{wrapNeg(Num), Denom}; }
Ratio Ratio::Abs() const { return Ratio{wrapAbs(Num), Denom}; }

bool Ratio::Less(Ratio o) const { return wrapMul(Num, o.Denom) < wrapMul(o.Num, Denom); }
bool Ratio::LessEq(Ratio o) const { return wrapMul(Num, o.Denom) <= wrapMul(o.Num, Denom); }
bool Ratio::Greater(Ratio o) const { return wrapMul(Num, o.Denom) > wrapMul(o.Num, Denom); }

double Ratio::Float64() const {
  if (Denom == 0) return 0.0;
  return static_cast<double>(Num) / static_cast<double>(Denom);
}

int64_t Ratio::ScaleInt(int64_t n) const {
  // An integer division by zero would be undefined behaviour; it is a
  // precondition violation like New's.
  if (Denom == 0) throw PreconditionError("ratio: zero denominator");
  return wrapDiv(wrapMul(n, Num), Denom);
}

Ratio Ratio::Clamp(Ratio lo, Ratio hi) const {
  if (Less(lo)) return lo;
  if (Greater(hi)) return hi;
  return *this;
}

std::string Ratio::String() const { return std::to_string(Num) + "/" + std::to_string(Denom); }

void PrintTo(const Ratio& r, std::ostream* os) { *os << r.String(); }

}  // namespace quorvel::ratio
