// What a spore says about its lattice: the occupancy rate and the
// human-readable summary, with the tag lookups they share.
#include "spore/spore.h"

#include <algorithm>

#include "base/format.h"

namespace quorvel::spore {

// A spore with no nodes reports Zero rather than building a ratio over a zero denominator;
// otherwise, for example, 3 of 12 occupied gives 1/4.
Ratio Spore::OccupancyRate() const {
  if (TotalNodes == 0) return ratio::Zero;
  return ratio::New(Occupied, TotalNodes);
}

std::string Spore::String() const {
  std::string out = base::Format("spore: %d nodes, %.0f%% occupied\n", TotalNodes, 100 * OccupancyRate().Float64());
  out += "type signature:\n";
  // Tags come out in byte order; a tag listed twice prints two lines, both with its first entry's
  // count and connectivity, and a tag absent from Connectivity shows 0.0.
  for (const std::string& tag : sortedTagCountTags(TypeSignature)) {
    out += base::Format("  %-20s count=%-4d connectivity=%.1f\n", tag, tagCountValue(TypeSignature, tag),
                        tagRatioValue(Connectivity, tag).Float64());
  }
  if (ElementTypes && !ElementTypes->empty()) {
    out += "element types:\n";
    for (const std::string& tag : sortedTagCountTags(ElementTypes)) {
      out += base::Format("  %-20s %d\n", tag, tagCountValue(ElementTypes, tag));
    }
  }
  return out;
}

// An absent list yields no tags, the same as an empty one.
std::vector<std::string> sortedTagCountTags(const std::optional<std::vector<TagCount>>& list) {
  std::vector<std::string> tags;
  if (!list) return tags;
  tags.reserve(list->size());
  for (const TagCount& tc : *list) tags.push_back(tc.Tag);
  std::sort(tags.begin(), tags.end());
  return tags;
}

// Linear scan; an absent list and an unknown tag both give 0, so callers cannot tell them from a
// real count of 0.
int64_t tagCountValue(const std::optional<std::vector<TagCount>>& list, std::string_view tag) {
  if (!list) return 0;
  for (const TagCount& tc : *list) {
    if (tc.Tag == tag) return tc.Count;
  }
  return 0;
}

Ratio tagRatioValue(const std::optional<std::vector<TagRatio>>& list, std::string_view tag) {
  if (!list) return ratio::Zero;
  for (const TagRatio& tr : *list) {
    if (tr.Tag == tag) return tr.Value;
  }
  return ratio::Zero;
}

}  // namespace quorvel::spore
