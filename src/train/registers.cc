/*
 * Sorts collections into registers by name and maps each register and length band to its
 * false-accusation limit. RegisterOf decides the register through IsReferenceCollection,
 * RegisterLimit picks the bound, and BreaksLimit compares the Wilson upper bound of a published
 * share with that bound.
 */
#include "train/registers.h"

namespace quorvel::train {
namespace {

std::string_view withoutTxt(std::string_view name) {
  // Only one ".txt" is removed, so "kjv.txt" matches "kjv" but "kjv.txt.txt" does not.
  if (name.ends_with(".txt")) name.remove_suffix(4);
  return name;
}

}  // namespace

std::string_view RegisterName(Register r) {
  return r == Register::Reference ? "reference" : "conversational";
}

std::vector<std::string> DefaultReferenceCollections() {
  return {"austen", "brown-fiction", "brown-news", "brown-prose", "crawl", "devil",
          "foldoc", "gcide", "jargon", "kjv", "manpages", "wordnet"};
}

bool IsReferenceCollection(std::string_view name, const std::vector<std::string>& reference) {
  for (const std::string& r : reference) {
    if (withoutTxt(r) == withoutTxt(name)) return true;
  }
  return false;
}

bool IsReferenceCollection(std::string_view name) {
  return IsReferenceCollection(name, DefaultReferenceCollections());
}

Register RegisterOf(std::string_view name, const std::vector<std::string>& reference) {
  return IsReferenceCollection(name, reference) ? Register::Reference : Register::Conversational;
}

std::optional<double> RegisterLimit(Register r, std::optional<LengthBand> band) {
  // Every band except Short has no limit, and a Short-band row of a reference collection gets the
  // same limit as the whole collection.
  if (band && *band != LengthBand::Short) return std::nullopt;
  if (r == Register::Reference) return kReferenceLimit;
  return band ? kConversationalShortLimit : kConversationalLimit;
}

bool BreaksLimit(Register r, std::optional<LengthBand> band, const Share& published) {
  std::optional<double> limit = RegisterLimit(r, band);
  // The comparison is strict and an empty row never breaks, so an upper bound of exactly 0.005
  // passes the conversational limit.
  return limit && published.total > 0 && published.high > *limit;
}

std::vector<std::string> ParseNameList(std::string_view list) {
  std::vector<std::string> out;
  while (true) {
    size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    size_t first = name.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      // " kjv , ,austen" gives {"kjv", "austen"}, and an empty string gives no names.
      name = name.substr(first, name.find_last_not_of(" \t") - first + 1);
      out.emplace_back(name);
    }
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace quorvel::train
