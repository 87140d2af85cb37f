// Recipes: a Design written as a small text file of "key values..." lines,
// with free-form provenance lines, which `quorvel-model design` prints and
// `quorvel-model grow --recipe` turns into a store.
//
// Thread safety: plain values and functions.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "train/design.h"

namespace quorvel::train {

// A recipe: the design plus free-form provenance lines carried into the
// store ("key: value").
struct Recipe {
  Design design;
  std::vector<std::pair<std::string, std::string>> provenance;
};

// The recipe text: comment lines ("#"), then one "key values..." line per
// setting, then "provenance KEY: VALUE" lines.
std::string EncodeRecipe(const Recipe& r);
base::Result<Recipe> ParseRecipe(std::string_view text);

}  // namespace quorvel::train
