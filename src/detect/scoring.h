// What decides a verdict's Human and Confidence: the chain walk's two votes
// (the default, and what every store can do) or the store's evidence model.
//
// Header-only, so that the flag parsers that name it need nothing but base.
//
// Thread safety: constants and pure functions.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/format.h"

namespace quorvel::detect {

enum class Scoring { Chain, Evidence };

// "chain" or "evidence".
inline std::string_view ScoringName(Scoring s) { return s == Scoring::Evidence ? "evidence" : "chain"; }

// The scoring named `name`, exactly as ScoringName writes it; nothing else.
inline std::optional<Scoring> ParseScoring(std::string_view name) {
  if (name == "chain") return Scoring::Chain;
  if (name == "evidence") return Scoring::Evidence;
  return std::nullopt;
}

// The value of a -scoring flag, or the error a bad flag value gets:
// "invalid value \"x\" for flag -scoring: want chain or evidence".
inline base::Result<Scoring> ParseScoringFlag(std::string_view name) {
  if (auto s = ParseScoring(name)) return *s;
  return base::Fail(base::Errorf("invalid value %q for flag -scoring: want chain or evidence", name));
}

}  // namespace quorvel::detect
