// The figures an evaluation reports: quantiles, Wilson intervals, AUROC, and
// the length bands and scripts that texts are grouped by.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "detect/defaults.h"

namespace quorvel::train {

// The q-quantile (0 to 1) of `values` by linear interpolation between order
// statistics; 0 for an empty list. A q outside 0..1 is taken as the nearer
// end (NaN as 0), never as an index past the values. Sorts a copy.
double Quantile(std::vector<double> values, double q);

// A share with its 95% Wilson score interval.
struct Share {
  int64_t hits = 0, total = 0;
  double rate() const { return total > 0 ? static_cast<double>(hits) / static_cast<double>(total) : 0; }
  double low = 0, high = 0;
};
Share WilsonShare(int64_t hits, int64_t total);

// The area under the ROC curve: the chance that a random positive scores
// above a random negative, ties counting one half. 0.5 when a class is empty.
double AUROC(std::span<const double> positives, std::span<const double> negatives);

// Length bands of texts, by bytes.
enum class LengthBand { Short, Medium, Long, VeryLong, TooShort };
inline constexpr int64_t kMinContent = detect::kDefaultMinContent;
LengthBand BandOf(size_t bytes);
std::string_view BandName(LengthBand b);  // "50-99", "100-279", "280-999", "1000+"

// The script of a text's first letter.
enum class Script { Latin, Cyrillic, Han, Kana, Arabic, Other };
Script ScriptOf(std::string_view text);
std::string_view ScriptName(Script s);

}  // namespace quorvel::train
