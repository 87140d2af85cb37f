// Small lattices for the probe tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "grammar/test_element.h"
#include "lattice/lattice.h"

namespace quorvel::probe::testing {

// A lattice whose node k carries tags[k] as constraint and, unless the tag is
// empty, an occupant of that tag; edges as listed.
inline std::unique_ptr<lattice::Lattice> build(const std::vector<std::string>& tags,
                                               const std::vector<std::pair<size_t, size_t>>& edges) {
  auto l = lattice::New();
  auto factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  for (const auto& t : tags) {
    lattice::Node* n = l->AddNode({factory(t.empty() ? "w1" : t)});
    if (!t.empty()) n->ForceOccupant(quorvel::testing::Elem(t, "occupant"), 1);
  }
  for (auto [a, b] : edges) lattice::Lattice::Connect(l->Node(a), l->Node(b));
  return l;
}

}  // namespace quorvel::probe::testing
