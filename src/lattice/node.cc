#include "lattice/node.h"

#include <mutex>

namespace quorvel::lattice {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

Node::Node(NodeID id, std::vector<axiom::ConstraintPtr> constraints)
    : id_(id), constraints_(std::move(constraints)) {}

void Node::setOccupantLocked(axiom::ElementPtr e) {
  if (e == nullptr) {
    occupantView_.store(nullptr, std::memory_order_release);
    occupant_.store(nullptr, std::memory_order_release);
    return;
  }
  // Readers may still hold the former occupant through OccupantView, so it
  // stays in occupants_; the new one goes in front.
  occupants_.push_front(std::move(e));
  const axiom::ElementPtr& slot = occupants_.front();
  occupant_.store(&slot, std::memory_order_release);
  occupantView_.store(slot.get(), std::memory_order_release);
}

void Node::updateHexLocked() {
  bool occupied = OccupiedUnsafe();
  uint8_t h = hex_.Value() & 0b00111100;
  if (occupied) h |= 1u;
  if (occupied && bondCount_ > 0) h |= 2u;
  hex_ = h;
}

state::Hexagram Node::Hexagram() const {
  ReadLock lock(mu_);
  return hex_;
}

ratio::Ratio Node::LockIn() const {
  ReadLock lock(mu_);
  return lockIn_;
}

int64_t Node::BondCount() const {
  ReadLock lock(mu_);
  return bondCount_;
}

bool Node::CrossLayer() const {
  ReadLock lock(mu_);
  return crossLayer_;
}

uint8_t Node::Permutation() const {
  ReadLock lock(mu_);
  return perm_;
}

uint8_t Node::ProjectionVertex() const {
  ReadLock lock(mu_);
  return projVertex_;
}

uint8_t Node::ProjectionKey() const {
  ReadLock lock(mu_);
  return projKey_;
}

uint16_t Node::ProjectionPath() const {
  ReadLock lock(mu_);
  return projPath_;
}

uint8_t Node::Projection6Bit() const {
  ReadLock lock(mu_);
  return static_cast<uint8_t>(((projKey_ & 7u) << 3) | (projVertex_ & 7u));
}

uint8_t Node::ProjectionByte() const {
  ReadLock lock(mu_);
  return static_cast<uint8_t>(((age_ & 3u) << 6) | ((projKey_ & 7u) << 3) | (projVertex_ & 7u));
}

uint8_t Node::Age() const {
  ReadLock lock(mu_);
  return age_;
}

std::vector<axiom::ConstraintPtr> Node::Constraints() const {
  ReadLock lock(mu_);
  return constraints_;
}

void Node::SetEnergy(bool supersaturated) {
  WriteLock lock(mu_);
  hex_ = static_cast<uint8_t>(hex_.Inner().SetEnergy(supersaturated).Value() | (hex_.Value() & 0b00111000));
}

void Node::SetOuterTrigram(state::Trigram outer) {
  WriteLock lock(mu_);
  hex_ = state::Hex(hex_.Inner(), outer);
}

void Node::SetPermutation(uint8_t p) {
  WriteLock lock(mu_);
  if (p < 6) perm_ = p;
}

void Node::SetProjection(uint8_t vertex, uint8_t key, uint16_t path) {
  WriteLock lock(mu_);
  if (vertex < 8) projVertex_ = vertex;
  if (key < 8) projKey_ = key;
  projPath_ = path;
}

void Node::RestoreAge(uint8_t age) {
  WriteLock lock(mu_);
  age_ = age < 4 ? age : 3;
}

void Node::IncrementAge() {
  WriteLock lock(mu_);
  if (age_ < 2) ++age_;
}

void Node::Destabilize() {
  WriteLock lock(mu_);
  if (age_ == 2) age_ = 3;
}

void Node::ForceOccupant(axiom::ElementPtr e, int64_t bondCount) {
  WriteLock lock(mu_);
  setOccupantLocked(std::move(e));
  bondCount_ = bondCount;
  lockIn_ = ratio::Ratio{bondCount, 1};
  age_ = 0;
  updateHexLocked();
}

bool Node::AddCandidate(axiom::ElementPtr e) {
  WriteLock lock(mu_);
  for (const auto& c : constraints_) {
    if (!c->Admits(*e)) return false;
  }
  for (const auto& held : candidates_) {
    if (axiom::SameElement(*held, *e)) return false;
  }
  if (candidates_.size() >= kMaxCandidates) return false;
  candidates_.push_back(std::move(e));
  return true;
}

void Node::StripForEvictionUnsafe() {
  setOccupantLocked(nullptr);
  candidates_.clear();
  constraints_.clear();
  bondCount_ = 0;
  crossLayer_ = false;
  lockIn_ = ratio::Zero;
  perm_ = projVertex_ = projKey_ = 0;
  projPath_ = 0;
  age_ = 0;
  hex_ = 0;
}

void Node::RestoreConstraintsUnsafe(std::vector<axiom::ConstraintPtr> constraints) {
  constraints_ = std::move(constraints);
}

}  // namespace quorvel::lattice
