// Admission, bonding, dissolution, candidate collapse and the neighbourhood
// measures of a node.
#include <mutex>

#include "lattice/node.h"

namespace quorvel::lattice {
namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

// Projection key -> permutation index.
uint8_t keyToPermLookup(uint8_t key) {
  static constexpr uint8_t kPerm[8] = {0, 3, 2, 1, 4, 5, 0, 3};
  // Keys of 8 or more fall back to index 0.
  return key < 8 ? kPerm[key] : 0;
}

}  // namespace

// A node admits only when vacant, holding at least one constraint, and every constraint admits e.
// Admits takes the read lock around this check; AdmitsUnsafe runs it without the lock.
bool Node::admitsLocked(const axiom::Element& e) const {
  if (OccupiedUnsafe() || cold_->constraints_.empty()) return false;
  for (const auto& c : cold_->constraints_) {
    if (!c->Admits(e)) return false;
  }
  return true;
}

bool Node::Admits(const axiom::Element& e) const {
  ReadLock lock(cold_->mu_);
  return admitsLocked(e);
}

bool Node::AdmitsUnsafe(const axiom::Element& e) const { return admitsLocked(e); }

// Commits e only after every constraint admits it and, when a context is given, every contextual
// constraint accepts it among the neighbours; any refusal returns before state changes. Here an
// empty constraint list does not refuse, unlike admitsLocked.
bool Node::bondLocked(const axiom::ElementPtr& e, const std::vector<axiom::ElementPtr>* context) {
  if (OccupiedUnsafe()) return false;
  const auto* layeredElement = dynamic_cast<const axiom::LayeredElement*>(e.get());
  int64_t satisfied = 0;
  bool misaligned = false;
  for (const auto& c : cold_->constraints_) {
    if (layeredElement != nullptr) {
      if (const auto* lc = dynamic_cast<const axiom::LayeredConstraint*>(c.get())) {
        // Misalignment does not refuse the bond; it only marks the node cross-layer and halves the
        // lock-in below.
        if (!lc->Aligns(*layeredElement)) misaligned = true;
      }
    }
    if (!c->Admits(*e)) return false;
    ++satisfied;
  }
  if (context != nullptr) {
    for (const auto& c : cold_->constraints_) {
      const auto* cc = dynamic_cast<const axiom::ContextualConstraint*>(c.get());
      if (cc != nullptr && !cc->AdmitsInContext(*e, *context)) return false;
    }
  }

  setOccupantLocked(e);
  cold_->bondCount_ = satisfied;
  cold_->crossLayer_ = misaligned;
  // Example: three satisfied constraints give a lock-in of 3 over 1, or 3 over 2 when misaligned.
  cold_->lockIn_ = misaligned ? ratio::New(satisfied, 2) : ratio::Ratio{satisfied, 1};
  if (const auto* pe = dynamic_cast<const axiom::PermutedElement*>(e.get())) {
    uint8_t p = pe->Permutation();
    // An out-of-range permutation leaves perm_ as it was.
    if (p < 6) cold_->perm_ = p;
  }
  if (const auto* pr = dynamic_cast<const axiom::ProjectedElement*>(e.get())) {
    uint8_t vertex = pr->ProjectionVertex();
    if (vertex < 8) cold_->projVertex_ = vertex;
    uint8_t key = pr->ProjectionKey();
    if (key < 8) cold_->projKey_ = key;
    cold_->projPath_ = pr->ProjectionPath();
    // For a projected element the key decides perm_, overriding any permutation set above. An
    // out-of-range key still writes perm_ through the lookup's fallback, while projKey_ keeps its
    // old value.
    cold_->perm_ = keyToPermLookup(key);
  }
  cold_->age_ = 0;
  updateHexLocked();
  return true;
}

bool Node::Bond(axiom::ElementPtr e) {
  // The constraint list only changes under exclusive use, so this pre-pass
  // reads it without the lock.
  bool hasContextual = false;
  for (const auto& c : cold_->constraints_) {
    if (dynamic_cast<const axiom::ContextualConstraint*>(c.get()) != nullptr) {
      hasContextual = true;
      break;
    }
  }
  // Gather the neighbours' occupants before taking the writer lock, holding
  // one node lock at a time (the list itself is a lock-free snapshot). The
  // context may be out of date when the bond commits; it is not checked again.
  std::vector<axiom::ElementPtr> context;
  if (hasContextual) {
    NeighborList neighbors = Neighbors();
    context.reserve(neighbors.size());
    // One entry per neighbour, in the snapshot's order.
    for (Node* n : neighbors) context.push_back(n->Occupant());
  }
  WriteLock lock(cold_->mu_);
  // Passing null skips the contextual pass when no constraint needs it.
  return bondLocked(e, hasContextual ? &context : nullptr);
}

// No context is gathered here, so contextual constraints only apply their plain Admits test.
bool Node::BondUnsafe(axiom::ElementPtr e) { return bondLocked(e, nullptr); }

axiom::ElementPtr Node::Dissolve() {
  WriteLock lock(cold_->mu_);
  // Read before clearing, so the caller gets the former occupant back.
  axiom::ElementPtr former = Occupant();
  clearOccupantLocked();
  updateHexLocked();
  return former;
}

std::vector<axiom::ElementPtr> Node::Candidates() const {
  ReadLock lock(cold_->mu_);
  // Returns a copy, usable after the lock is released.
  return cold_->candidates_;
}

bool Node::Ambiguous() const {
  ReadLock lock(cold_->mu_);
  return cold_->candidates_.size() > 1;
}

bool Node::Collapse(const Selector& selector) {
  WriteLock lock(cold_->mu_);
  // With fewer than two candidates there is nothing to choose between.
  if (cold_->candidates_.size() < 2) return false;
  // The selector runs under the writer lock, so it must not lock this node again.
  axiom::ElementPtr chosen = selector(std::span<const axiom::ElementPtr>(cold_->candidates_));
  if (chosen == nullptr) return false;
  int64_t satisfied = 0;
  // Unlike a bond, collapse does not require every constraint to admit the choice; it only counts
  // those that do.
  for (const auto& c : cold_->constraints_) {
    if (c->Admits(*chosen)) ++satisfied;
  }
  setOccupantLocked(std::move(chosen));
  cold_->bondCount_ = satisfied;
  cold_->lockIn_ = ratio::Ratio{satisfied, 1};
  cold_->candidates_.clear();
  updateHexLocked();
  return true;
}

ratio::Ratio Node::ContextualLockIn() const {
  int64_t num;
  {
    ReadLock lock(cold_->mu_);
    num = cold_->lockIn_.Num;
  }
  // A zero lock-in gives zero whatever the neighbours.
  if (num == 0) return ratio::Zero;
  NeighborList neighbors = Neighbors();
  // Otherwise the result runs from 3/10 with no occupied neighbour to 1 with all occupied: 2 of 4
  // occupied gives 3/10 + 1/2 · 7/10 = 13/20. An isolated node gets the floor of 3/10.
  if (neighbors.empty()) return ratio::Ratio{3, 10};
  int64_t occupied = 0;
  for (const Node* n : neighbors) {
    if (n->Occupied()) ++occupied;
  }
  ratio::Ratio rate = occupied == 0 ? ratio::Zero : ratio::New(occupied, static_cast<int64_t>(neighbors.size()));
  return ratio::Ratio{3, 10}.Add(rate.Mul(ratio::Ratio{7, 10}));
}

state::Trigram Node::NeighborStates() const {
  NeighborList neighbors = Neighbors();
  if (neighbors.empty()) return state::Earth;
  size_t bonding = 0, constraint = 0, energy = 0;
  for (const Node* n : neighbors) {
    state::Trigram t = n->Hexagram().Inner();
    bonding += t.Bonding();
    constraint += t.Constraint();
    energy += t.Energy();
  }
  // Each bit needs a strict majority: with 4 neighbours it takes 3 votes, so a 2–2 tie leaves the
  // bit clear; with 5, 3 votes suffice.
  size_t half = neighbors.size() / 2;
  return state::Earth.SetBonding(bonding > half).SetConstraint(constraint > half).SetEnergy(energy > half);
}

}  // namespace quorvel::lattice
