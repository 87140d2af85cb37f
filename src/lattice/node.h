// Node: one site of a lattice.
//
// A node has a fixed identity, a list of constraints that decide which
// elements may occupy it, at most one occupant, up to 32 candidate elements,
// links to its neighbours, a state byte (inner trigram: this node; outer
// trigram: a second slot), a lock-in ratio and small tags describing its
// occupant (permutation, projection, age).
//
// Thread safety. Each node has its own reader-writer lock. Setters and the
// bonding operations take it as writers, the queries as readers; operations
// whose names end in Unsafe take none and need exclusive use of the node. A
// node operation never waits for another node's lock while holding its own:
// operations that look at neighbours copy the list, release their own lock and
// then visit the neighbours one at a time. Only Lattice::Connect/Disconnect
// hold two node locks at once, in ascending NodeID.
//
// The read path of detection (ID, Occupant, OccupantView, Occupied,
// Neighbors) takes no lock and writes no shared memory, so many threads can
// walk one lattice at full speed:
//  - The neighbour list is a PublishedList: a read is two acquire loads and
//    yields a span whose items never change and stay valid for the node's
//    lifetime, even when a later Connect or Disconnect changes the node.
//  - Every occupant the node has held is kept alive until the node is
//    destroyed, and the current one is published through atomics. So
//    OccupantView can hand out a plain pointer, and Occupant a shared_ptr copy,
//    without the lock. Replacing occupants therefore keeps the former ones
//    alive: a few words per replacement, which happens while a lattice is
//    built or maintained, never while it is walked.
// Writers still take the node's writer lock, so readers racing with writers
// see either the old or the new state of each field, never a torn one.
// Occupant's shared_ptr copy still costs an atomic increment and decrement of
// the element's reference count (a shared line when threads meet on one
// element); hot loops that only look at the occupant use OccupantView.
//
// The constraint list is read without the lock by Bond's pre-pass; it only
// changes through the two eviction operations, which require exclusive use.
#pragma once

#include <atomic>
#include <cstdint>
#include <forward_list>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <vector>

#include "axiom/axiom.h"
#include "lattice/published_list.h"
#include "ratio/ratio.h"
#include "state/state.h"

namespace quorvel::lattice {

using axiom::NodeID;
class Node;
class Lattice;

// A node's neighbours in connection order. The items never change, and the
// span stays valid while the node (that is, its lattice) lives.
using NeighborList = std::span<Node* const>;

// Picks one element of the candidate list, or returns null to pick none.
using Selector = std::function<axiom::ElementPtr(std::span<const axiom::ElementPtr> candidates)>;

// Cache-line aligned and 128 bytes: the read path's fields (occupant view,
// neighbour list with its inline first block) are the object; the rest sits
// behind one pointer. A walk step touches one node's two lines and nothing
// else of it.
class alignas(64) Node {
 public:
  static constexpr size_t kMaxCandidates = 32;
  // Neighbours held inside the node before the list moves to the heap; most
  // sites of a trained lattice have fewer.
  static constexpr uint32_t kInlineNeighbors = 8;

  // A vacant node holding `constraints` (the node keeps the list itself).
  // Lattices make their nodes through Lattice::AddNode; direct construction
  // serves stand-alone use and tests.
  Node(NodeID id, std::vector<axiom::ConstraintPtr> constraints);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // ---- Queries. Lock-free where noted, otherwise under the reader lock.

  // Immutable; no lock.
  NodeID ID() const { return id_; }
  // The occupant, or null. Lock-free.
  axiom::ElementPtr Occupant() const {
    const axiom::ElementPtr* slot = occupant_.load(std::memory_order_acquire);
    return slot == nullptr ? nullptr : *slot;
  }
  // The occupant as a plain pointer, or null; valid while the node lives (a
  // replaced occupant is kept alive). The fastest read, for walks. Lock-free.
  const axiom::Element* OccupantView() const { return occupantView_.load(std::memory_order_acquire); }
  // Whether an occupant is present. Lock-free.
  bool Occupied() const { return OccupantView() != nullptr; }
  bool OccupiedUnsafe() const { return occupantView_.load(std::memory_order_relaxed) != nullptr; }

  state::Hexagram Hexagram() const;
  ratio::Ratio LockIn() const;
  int64_t BondCount() const;
  bool CrossLayer() const;
  uint8_t Permutation() const;
  uint8_t ProjectionVertex() const;
  uint8_t ProjectionKey() const;
  uint16_t ProjectionPath() const;
  // (key & 7) << 3 | (vertex & 7): 0-63.
  uint8_t Projection6Bit() const;
  // (age & 3) << 6 | Projection6Bit: 0-255.
  uint8_t ProjectionByte() const;
  // 0 fresh, 1 and 2 aging, 3 destabilised.
  uint8_t Age() const;
  // A copy of the constraint list, in order.
  std::vector<axiom::ConstraintPtr> Constraints() const;
  // The neighbour list, in connection order. Lock-free; see NeighborList.
  NeighborList Neighbors() const { return neighbors_.View(); }
  NeighborList NeighborsUnsafe() const { return neighbors_.View(); }

  // ---- Setters, under the writer lock.

  // Sets or clears the energy line (hexagram bit 2); bits 0-1 and 3-5 keep
  // their values, bits 6-7 become 0.
  void SetEnergy(bool supersaturated);
  // Hexagram := inner | outer << 3 (8 bits). Callers pass 0-7.
  void SetOuterTrigram(state::Trigram outer);
  // Ignored unless p < 6.
  void SetPermutation(uint8_t p);
  // vertex and key are taken only when below 8; path always.
  void SetProjection(uint8_t vertex, uint8_t key, uint16_t path);
  // age := min(age, 3).
  void RestoreAge(uint8_t age);
  // 0 -> 1 -> 2, then stays.
  void IncrementAge();
  // 2 -> 3; any other age stays.
  void Destabilize();
  // Occupant := e without consulting any constraint (an existing occupant is
  // replaced); bond count := bondCount; lock-in := bondCount/1; age := 0;
  // bonding/constraint lines follow. Candidates, cross-layer flag,
  // permutation and projection are left alone.
  void ForceOccupant(axiom::ElementPtr e, int64_t bondCount);

  // Adds e to the candidates when every constraint admits it, no held
  // candidate has the same type and an equal value, and fewer than 32 are
  // held. The occupant is not consulted. Constraints are asked under the
  // writer lock and must not call back into this node.
  bool AddCandidate(axiom::ElementPtr e);

  // ---- Eviction; no lock, the caller has exclusive use of the node.

  // Clears occupant, candidates and constraints and zeroes every state field
  // (lock-in becomes 0/1, hexagram 0); keeps the id and the neighbour list.
  void StripForEvictionUnsafe();
  void RestoreConstraintsUnsafe(std::vector<axiom::ConstraintPtr> constraints);

  // ---- Bonding. A false result means the node was left unchanged.

  // False when occupied or without constraints; otherwise whether every
  // constraint's plain Admits accepts e. Reader lock / none.
  bool Admits(const axiom::Element& e) const;
  bool AdmitsUnsafe(const axiom::Element& e) const;
  // Makes e the occupant when the node is vacant and every constraint admits
  // it (contextual constraints also in the context of the neighbours'
  // occupants, gathered before the writer lock is taken). A layered constraint
  // that does not align with a layered element still bonds, as a cross-layer
  // bond with half the lock-in. Permuted and projected elements set the
  // node's permutation and projection. A node without constraints accepts
  // any element. Of two bonds racing for one vacant node exactly one wins.
  bool Bond(axiom::ElementPtr e);
  // Bond without any lock and without the contextual test.
  bool BondUnsafe(axiom::ElementPtr e);
  // Clears occupant and candidates and resets the state fields (lock-in 0/1);
  // the energy line, outer trigram, constraints and neighbours stay. Returns
  // the former occupant, or null.
  axiom::ElementPtr Dissolve();
  // The candidates in insertion order.
  std::vector<axiom::ElementPtr> Candidates() const;
  // More than one candidate.
  bool Ambiguous() const;
  // With at least two candidates, lets `selector` pick one (it runs under the
  // writer lock: it must only read the list and not touch this node) and makes
  // it the occupant with lock-in = number of constraints admitting it; the
  // candidates are cleared. False (and nothing changes) with fewer than two
  // candidates or when the selector picks none.
  bool Collapse(const Selector& selector);
  // 0/1 when the lock-in numerator is 0; 3/10 without neighbours; otherwise
  // 3/10 + 7/10 * (occupied neighbours / neighbours).
  ratio::Ratio ContextualLockIn() const;
  // Each line set when more than half of the neighbours have it set in their
  // inner trigram; 0 without neighbours.
  state::Trigram NeighborStates() const;

 private:
  friend class Lattice;

  // Publishes e (may be null) as the occupant; the writer lock is held or the
  // caller has exclusive use.
  void setOccupantLocked(axiom::ElementPtr e);
  // Drops the occupant and candidates and zeroes what describes the occupant
  // (bond count, cross-layer flag, lock-in Zero, permutation, projection,
  // age); the hexagram is left to the caller. Writer lock held.
  void clearOccupantLocked();
  // Recomputes hexagram bits 0-1 from the occupant and bond count, clears
  // bits 6-7, keeps the rest. Writer lock held.
  void updateHexLocked();
  // The bonding steps after the context check; the writer lock is held or the
  // caller has exclusive use. `context` is null when not checked.
  bool bondLocked(const axiom::ElementPtr& e, const std::vector<axiom::ElementPtr>* context);
  bool admitsLocked(const axiom::Element& e) const;
  // A copy of the cold field M, taken under the reader lock.
  template <auto M>
  auto readCold() const {
    std::shared_lock lock(cold_->mu_);
    return (*cold_).*M;
  }

  // Read-path fields first.
  std::atomic<const axiom::Element*> occupantView_{nullptr};
  PublishedList<Node*, kInlineNeighbors> neighbors_;
  const NodeID id_;
  std::atomic<const axiom::ElementPtr*> occupant_{nullptr};

  // Everything else lives apart, so the nodes a walk touches stay small and
  // dense in memory. Guarded by cold_->mu_ except where said.
  struct Cold {
    mutable std::shared_mutex mu_;
    std::vector<axiom::ConstraintPtr> constraints_;
    // Every occupant ever set, newest first; occupant_ points into it.
    std::forward_list<axiom::ElementPtr> occupants_;
    std::vector<axiom::ElementPtr> candidates_;
    state::Hexagram hex_;
    ratio::Ratio lockIn_;
    int64_t bondCount_ = 0;
    bool crossLayer_ = false;
    uint8_t perm_ = 0;
    uint8_t projVertex_ = 0;
    uint8_t projKey_ = 0;
    uint16_t projPath_ = 0;
    uint8_t age_ = 0;
  };
  const std::unique_ptr<Cold> cold_;
};

}  // namespace quorvel::lattice
