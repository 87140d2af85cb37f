/*
 * Holds the rules behind the two process-wide grammars and answers neighbour queries from a
 * tag-to-set index built lazily from Rules. Each query that reads the index calls build first. Its
 * call_once lets the first caller fill index_ while any others wait, and afterwards the index is
 * only read. Tags reads Rules directly and needs no index.
 */
#include "grammar/grammar.h"

#include <algorithm>
#include <set>

namespace quorvel::grammar {

void Grammar::build() const {
  std::call_once(buildOne_, [this] {
    for (const Rule& r : Rules) {
      // operator[] creates a tag's set on first sight, so two rules for one tag merge their lists
      // and repeated neighbours collapse into one entry.
      auto& set = index_[r.Tag];
      for (const std::string& n : r.Neighbors) set.insert(n);
    }
  });
}

bool Grammar::indexHas(std::string_view a, std::string_view b) const {
  build();
  auto it = index_.find(a);
  return it != index_.end() && it->second.find(b) != it->second.end();
}

bool Grammar::CanNeighbor(std::string_view a, std::string_view b) const { return indexHas(a, b); }

std::vector<std::string> Grammar::NeighborsOf(std::string_view tag) const {
  build();
  auto it = index_.find(tag);
  if (it == index_.end()) return {};
  std::vector<std::string> out(it->second.begin(), it->second.end());
  // The unordered set has no stable order, so the copy is sorted to make the result deterministic.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> Grammar::Tags() const {
  std::set<std::string> all;
  for (const Rule& r : Rules) {
    all.insert(r.Tag);
    all.insert(r.Neighbors.begin(), r.Neighbors.end());
  }
  return {all.begin(), all.end()};
}

const Grammar& NaturalText() {
  static const Grammar g({
      {"w1", {"w1", "w2", "w3", "w4", "w5", "punct", "space"}},
      {"w2", {"w1", "w2", "w3", "w4", "w5", "punct", "space"}},
      {"w3", {"w1", "w2", "w3", "w4", "w5", "punct", "space"}},
      {"w4", {"w1", "w2", "w3", "w4", "w5", "punct", "space"}},
      {"w5", {"w1", "w2", "w3", "w4", "punct", "space"}},
      {"punct", {"w1", "w2", "w3", "w4", "w5", "punct", "space"}},
      {"space", {"w1", "w2", "w3", "w4", "w5", "punct"}},
  });
  return g;
}

namespace {

// Each of the seven base tags yields a ".hit" and a ".miss" tag, 14 in all, and every tag gets a
// rule listing all 14, itself included.
std::vector<Rule> bondEventRules() {
  std::vector<std::string> tags;
  for (std::string_view base : baseTags) {
    tags.push_back(std::string(base) + ".hit");
    tags.push_back(std::string(base) + ".miss");
  }
  std::vector<Rule> rules;
  for (const std::string& t : tags) rules.push_back({t, tags});
  return rules;
}

}  // namespace

const Grammar& BondEvent() {
  static const Grammar g(bondEventRules());
  return g;
}

}  // namespace quorvel::grammar
