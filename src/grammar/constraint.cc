/*
 * Implements the grammar-backed site constraint. Admits checks the tag alone. AdmitsInContext adds
 * a neighbour test through the grammar's directional index, tried in both directions.
 * ConstraintFactoryFor wraps a grammar so each requested tag gets its own constraint.
 */
#include "grammar/constraint.h"

#include <memory>

namespace quorvel::grammar {

bool GrammarConstraint::Admits(const axiom::Element& e) const { return e.Type() == tag_; }

bool GrammarConstraint::AdmitsInContext(const axiom::Element& e,
                                        std::span<const axiom::ElementPtr> neighbours) const {
  std::string_view t = e.Type();
  if (t != tag_) return false;
  bool anyOccupied = false;
  for (const auto& n : neighbours) {
    if (!n) continue;
    anyOccupied = true;
    std::string_view u = n->Type();
    if (grammar_->indexHas(t, u) || grammar_->indexHas(u, t)) return true;
  }
  // Reached only when no occupied neighbour matched, so an element with no occupied neighbours at
  // all is admitted.
  return !anyOccupied;
}

axiom::ConstraintFactory ConstraintFactoryFor(const Grammar& g) {
  // The lambda keeps a raw pointer, so g must outlive every copy of the factory.
  const Grammar* gp = &g;
  return [gp](std::string_view tag) -> axiom::ConstraintPtr {
    return std::make_shared<GrammarConstraint>(std::string(tag), *gp);
  };
}

}  // namespace quorvel::grammar
