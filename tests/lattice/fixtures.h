// Small elements and constraints for the lattice tests.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "axiom/axiom.h"

namespace quorvel::lattice::testing {

// A concrete element that only returns the type and value it was built with.
class Elem : public axiom::Element {
 public:
  Elem(std::string type, axiom::ElementValue value) : type_(std::move(type)), value_(std::move(value)) {}
  std::string_view Type() const override { return type_; }
  axiom::ElementValue Value() const override { return value_; }

 private:
  std::string type_;
  axiom::ElementValue value_;
};

// Each call makes a new object, so two calls with equal arguments give distinct pointers, which
// lets tests tell racing elements apart by pointer; the value defaults to an empty string.
inline axiom::ElementPtr E(std::string type, std::string value = "") {
  return std::make_shared<Elem>(std::move(type), std::move(value));
}

// Admits an element whose type equals `admits` ("*" admits everything).
class TagConstraint : public axiom::Constraint {
 public:
  TagConstraint(std::string tag, std::string admits) : tag_(std::move(tag)), admits_(std::move(admits)) {}
  bool Admits(const axiom::Element& e) const override {
    // Every call is counted, refusals included, so a test can check how many constraints were
    // consulted.
    ++calls;
    return admits_ == "*" || e.Type() == admits_;
  }
  std::string_view Tag() const override { return tag_; }
  // Atomic and mutable so the const Admits can count while several threads bond at once.
  mutable std::atomic<int> calls{0};

 private:
  std::string tag_;
  std::string admits_;
};

// A constraint under `tag` that admits everything.
inline axiom::ConstraintPtr Any(std::string tag = "w1") { return std::make_shared<TagConstraint>(std::move(tag), "*"); }
// A constraint under `tag` that admits only elements typed `type`.
inline axiom::ConstraintPtr Only(std::string type, std::string tag = "w1") {
  return std::make_shared<TagConstraint>(std::move(tag), std::move(type));
}
inline axiom::ConstraintPtr Never(std::string tag = "w1") {
  return std::make_shared<TagConstraint>(std::move(tag), "\x01never");
}

// Admits everything plainly; in context answers `inContext` and records the
// neighbour occupants it was shown.
class ContextConstraint : public axiom::ContextualConstraint {
 public:
  explicit ContextConstraint(bool inContext) : inContext_(inContext) {}
  bool Admits(const axiom::Element&) const override { return true; }
  std::string_view Tag() const override { return "ctx"; }
  bool AdmitsInContext(const axiom::Element&, std::span<const axiom::ElementPtr> neighbours) const override {
    // The mutex guards `seen` and `contextCalls`, since Bond may call this from several threads at
    // once.
    std::lock_guard lock(mu_);
    // Each call overwrites `seen`, so it holds only the neighbours shown in the latest call.
    seen.assign(neighbours.begin(), neighbours.end());
    ++contextCalls;
    return inContext_;
  }
  // Public so a test can take the same lock before reading `seen`.
  mutable std::mutex mu_;
  mutable std::vector<axiom::ElementPtr> seen;
  mutable int contextCalls = 0;

 private:
  bool inContext_;
};

// A layered constraint that admits everything and aligns as told.
class LayerConstraint : public axiom::Constraint, public axiom::LayeredConstraint {
 public:
  explicit LayerConstraint(bool aligns) : aligns_(aligns) {}
  bool Admits(const axiom::Element&) const override { return true; }
  std::string_view Tag() const override { return "layer"; }
  bool Aligns(const axiom::LayeredElement&) const override { return aligns_; }
  // This layer differs from LayerElem's {"l", 2}; the Health test pairs this constraint, built
  // with aligns false, with a LayerElem to get the cross-layer lock-in of 1/2.
  axiom::Layer Layer() const override { return {"l", 1}; }

 private:
  bool aligns_;
};

class LayerElem : public Elem, public axiom::LayeredElement {
 public:
  // Typed w1 so that Any() constraints admit it.
  LayerElem() : Elem("w1", "layered") {}
  axiom::Layer Layer() const override { return {"l", 2}; }
};

class PermElem : public Elem, public axiom::PermutedElement {
 public:
  explicit PermElem(uint8_t p) : Elem("w1", "perm"), p_(p) {}
  uint8_t Permutation() const override { return p_; }

 private:
  uint8_t p_;
};

class ProjElem : public Elem, public axiom::ProjectedElement {
 public:
  ProjElem(uint8_t key, uint8_t vertex, uint16_t path) : Elem("w1", "proj"), key_(key), vertex_(vertex), path_(path) {}
  uint8_t ProjectionKey() const override { return key_; }
  uint8_t ProjectionVertex() const override { return vertex_; }
  uint16_t ProjectionPath() const override { return path_; }

 private:
  uint8_t key_, vertex_;
  uint16_t path_;
};

// Both permuted and projected: the projection's permutation wins.
class PermProjElem : public ProjElem, public axiom::PermutedElement {
 public:
  // Vertex and path are fixed at 1, so only the permutation and key vary.
  PermProjElem(uint8_t p, uint8_t key) : ProjElem(key, 1, 1), p_(p) {}
  uint8_t Permutation() const override { return p_; }

 private:
  uint8_t p_;
};

}  // namespace quorvel::lattice::testing
