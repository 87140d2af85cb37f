/*
 * Statistical helpers for evaluation: quantiles, Wilson score intervals and AUROC by rank sums. It
 * also sorts texts by byte length and by the script of their first letter, and gives display names
 * for both of those enumerations.
 */
#include "train/stats.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>

#include "base/format.h"

namespace quorvel::train {

// Takes the values by copy because it sorts them, then interpolates linearly between neighbours:
// {1,2,3,4} at q=0.5 gives pos 1.5 and a result of 2.5.
double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  // Outside 0..1 (or NaN) the position would index past the values.
  if (!(q >= 0)) q = 0;
  if (q > 1) q = 1;
  std::sort(values.begin(), values.end());
  double pos = q * static_cast<double>(values.size() - 1);
  auto lo = static_cast<size_t>(std::floor(pos));
  size_t hi = std::min(lo + 1, values.size() - 1);
  double frac = pos - static_cast<double>(lo);
  return values[lo] + (values[hi] - values[lo]) * frac;
}

Share WilsonShare(int64_t hits, int64_t total) {
  Share s;
  s.hits = hits;
  s.total = total;
  // With no texts, the interval fields keep their defaults.
  if (total <= 0) return s;
  constexpr double z = 1.959963984540054;
  double n = static_cast<double>(total), p = s.rate();
  double denom = 1 + z * z / n;
  double centre = (p + z * z / (2 * n)) / denom;
  // Even zero hits in 100 give a high of about 0.037, since centre and half each come to about
  // 0.0185.
  double half = z * std::sqrt(p * (1 - p) / n + z * z / (4 * n * n)) / denom;
  s.low = std::max(0.0, centre - half);
  s.high = std::min(1.0, centre + half);
  return s;
}

double AUROC(std::span<const double> positives, std::span<const double> negatives) {
  // Each positive above a negative counts 1 and each tie counts a half, and the sum is divided by
  // all pairs: positive {2} against negatives {1,2,3} gives (1+0.5)/3 = 0.5.
  if (positives.empty() || negatives.empty()) return 0.5;
  // Rank-sum form: sort the negatives once, count below and equal per positive.
  std::vector<double> neg(negatives.begin(), negatives.end());
  std::sort(neg.begin(), neg.end());
  double sum = 0;
  for (double p : positives) {
    auto lo = std::lower_bound(neg.begin(), neg.end(), p);
    auto hi = std::upper_bound(neg.begin(), neg.end(), p);
    sum += static_cast<double>(lo - neg.begin()) + 0.5 * static_cast<double>(hi - lo);
  }
  return sum / (static_cast<double>(positives.size()) * static_cast<double>(neg.size()));
}

LengthBand BandOf(size_t bytes) {
  // Lower edges are inclusive, so 100 bytes is Medium and 99 bytes is Short.
  if (bytes < static_cast<size_t>(kMinContent)) return LengthBand::TooShort;
  if (bytes < 100) return LengthBand::Short;
  if (bytes < 280) return LengthBand::Medium;
  if (bytes < 1000) return LengthBand::Long;
  return LengthBand::VeryLong;
}

std::string_view BandName(LengthBand b) {
  // In the enumeration's order.
  static constexpr std::string_view kNames[] = {"50-99", "100-279", "280-999", "1000+", "<50"};
  // The assertion checks only the count, so the names must be kept in enumeration order by hand.
  static_assert(std::size(kNames) == static_cast<size_t>(LengthBand::TooShort) + 1);
  const auto i = static_cast<size_t>(b);
  return i < std::size(kNames) ? kNames[i] : "?";
}

Script ScriptOf(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    size_t width = 1;
    uint32_t cp = base::DecodeUTF8(text, i, width);
    i += width;
    // Digits, spaces and punctuation are skipped. The first letter alone decides the script, and
    // text with no letters is Other.
    if (!u_isalpha(static_cast<UChar32>(cp))) continue;
    UErrorCode err = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(static_cast<UChar32>(cp), &err);
    if (U_FAILURE(err)) return Script::Other;
    switch (sc) {
      case USCRIPT_LATIN: return Script::Latin;
      case USCRIPT_CYRILLIC: return Script::Cyrillic;
      case USCRIPT_HAN: return Script::Han;
      case USCRIPT_HIRAGANA:
      case USCRIPT_KATAKANA:
      case USCRIPT_KATAKANA_OR_HIRAGANA: return Script::Kana;
      case USCRIPT_ARABIC: return Script::Arabic;
      default: return Script::Other;
    }
  }
  return Script::Other;
}

std::string_view ScriptName(Script s) {
  // In the enumeration's order.
  static constexpr std::string_view kNames[] = {"Latin", "Cyrillic", "Han", "Kana", "Arabic", "other"};
  static_assert(std::size(kNames) == static_cast<size_t>(Script::Other) + 1);
  const auto i = static_cast<size_t>(s);
  return i < std::size(kNames) ? kNames[i] : "?";
}

}  // namespace quorvel::train
