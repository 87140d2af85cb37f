// The element and constraint interfaces that every lattice speaks.
//
// An Element is a tagged value that can occupy a lattice site; a Constraint is
// what a site requires of its occupant. The optional variants (layered,
// permuted, projected) are separate interfaces that an element or constraint
// may also implement; bonding discovers them with dynamic_cast. No element or
// constraint of this project implements them, but bonding honours them.
//
// Thread safety: elements and constraints are immutable once made and are
// shared between lattices and threads through shared_ptr<const ...>.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvel::axiom {

// An element's value. Values are equal only when they hold the same
// alternative with equal contents (std::variant's operator==).
using ElementValue = std::variant<std::monostate, int64_t, std::string>;

class Element {
 public:
  virtual ~Element() = default;
  // The element's tag ("w3", "space", "w3.hit", ...).
  virtual std::string_view Type() const = 0;
  virtual ElementValue Value() const = 0;
};
using ElementPtr = std::shared_ptr<const Element>;

// Same tag text and equal values.
inline bool SameElement(const Element& a, const Element& b) {
  return a.Type() == b.Type() && a.Value() == b.Value();
}

class Constraint {
 public:
  virtual ~Constraint() = default;
  virtual bool Admits(const Element& e) const = 0;
  // The tag under which a lattice indexes a site with this constraint.
  virtual std::string_view Tag() const = 0;
};
using ConstraintPtr = std::shared_ptr<const Constraint>;

// A constraint that can also judge an element among its would-be neighbours:
// `neighbours` holds one entry per neighbour in neighbour order, null for a
// vacant neighbour.
class ContextualConstraint : public Constraint {
 public:
  virtual bool AdmitsInContext(const Element& e, std::span<const ElementPtr> neighbours) const = 0;
};

struct Layer {
  std::string Name;
  int64_t Depth = 0;
};

class LayeredElement {
 public:
  virtual ~LayeredElement() = default;
  virtual ::quorvel::axiom::Layer Layer() const = 0;
};

class LayeredConstraint {
 public:
  virtual ~LayeredConstraint() = default;
  virtual bool Aligns(const LayeredElement& e) const = 0;
  virtual ::quorvel::axiom::Layer Layer() const = 0;
};

class PermutedElement {
 public:
  virtual ~PermutedElement() = default;
  virtual uint8_t Permutation() const = 0;
};

class ProjectedElement {
 public:
  virtual ~ProjectedElement() = default;
  virtual uint8_t ProjectionKey() const = 0;
  virtual uint8_t ProjectionVertex() const = 0;
  virtual uint16_t ProjectionPath() const = 0;
};

// Makes the constraint for a tag; it must return one for every tag.
using ConstraintFactory = std::function<ConstraintPtr(std::string_view tag)>;

// Node identity: a node's position in its lattice, in creation order.
using NodeID = uint64_t;

}  // namespace quorvel::axiom
