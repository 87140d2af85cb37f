/*
 * Formats a nanosecond duration as text: values under one second use a single unit (ns, µs or ms,
 * with a trimmed decimal fraction), and longer values use hours, minutes and seconds, where a zero
 * unit is printed only when a larger unit is already shown. appendFraction does the fixed-point
 * division and the trimming for every unit except whole nanoseconds.
 */
#include "base/duration.h"

#include <cstdint>

namespace quorvel::base {
namespace {

// Appends v / 10^digits with trailing fractional zeros (and a bare point) removed.
void appendFraction(std::string& out, uint64_t v, int digits) {
  // scale is 10^digits; digits is at most 9 here, so it fits easily.
  uint64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(v / scale);
  uint64_t frac = v % scale;
  if (frac == 0) return;
  std::string f = std::to_string(frac);
  // Left-pads the remainder to the full width so its leading zeros survive: v=1005, digits=3 gives
  // frac 5, padded to "005", trimmed to "005", printed "1.005".
  f.insert(0, digits - f.size(), '0');
  while (!f.empty() && f.back() == '0') f.pop_back();
  out += '.';
  out += f;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  std::string out;
  if (ns == 0) return "0s";
  bool negative = ns < 0;
  // Negating in unsigned arithmetic also handles INT64_MIN, whose magnitude does not fit in
  // int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (negative) out += '-';
  if (u < 1000000000ull) {
    if (u < 1000ull) {
      out += std::to_string(u) + "ns";
    } else if (u < 1000000ull) {
      appendFraction(out, u, 3);
      out += "µs";
    } else {
      appendFraction(out, u, 6);
      out += "ms";
    }
    return out;
  }
  // Hours and minutes are split off and the remainder keeps its nanoseconds: 90.5s is 90500000000,
  // giving minutes 1 and secondsPart 30500000000, printed "1m30.5s".
  uint64_t secondsPart = u % 60000000000ull;  // seconds with nanoseconds, below a minute
  uint64_t minutes = u / 60000000000ull;
  uint64_t hours = minutes / 60;
  minutes %= 60;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  appendFraction(out, secondsPart, 9);
  out += 's';
  return out;
}

}  // namespace quorvel::base
