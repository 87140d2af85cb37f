// GrammarConstraint: what a lattice site requires of its occupant. It admits
// exactly the elements whose tag equals its own, and judges an element among
// its would-be neighbours by the site's grammar.
//
// Thread safety: immutable once made; the grammar it refers to is shared and
// outlives every constraint (both grammars live for the whole process).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "axiom/axiom.h"
#include "grammar/grammar.h"

namespace quorvel::grammar {

class GrammarConstraint final : public axiom::ContextualConstraint {
 public:
  GrammarConstraint(std::string tag, const Grammar& grammar) : tag_(std::move(tag)), grammar_(&grammar) {}

  std::string_view Tag() const override { return tag_; }
  // True exactly when e's tag equals this site's tag, byte for byte.
  bool Admits(const axiom::Element& e) const override;
  // Admits(e), and either no neighbour is occupied or at least one occupied
  // neighbour's tag is listed by the grammar on either side (t lists u, or u
  // lists t).
  bool AdmitsInContext(const axiom::Element& e, std::span<const axiom::ElementPtr> neighbours) const override;

  const Grammar& grammar() const { return *grammar_; }

 private:
  const std::string tag_;
  const Grammar* const grammar_;
};

// A constraint factory that gives each tag a GrammarConstraint under `g`: the
// word factory is ConstraintFactoryFor(NaturalText()), the event factory
// ConstraintFactoryFor(BondEvent()).
axiom::ConstraintFactory ConstraintFactoryFor(const Grammar& g);

}  // namespace quorvel::grammar
