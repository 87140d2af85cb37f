/*
 * Implements a node's occupant publication, state setters and queries, candidate intake and
 * eviction. All state beyond the read path lives in Cold behind cold_->mu_: most queries copy one
 * field under the reader lock through readCold, setters and AddCandidate take the writer lock, and
 * the Unsafe operations take none. setOccupantLocked publishes the occupant through two atomics
 * and keeps every former occupant alive in occupants_.
 */
#include "lattice/node.h"

#include <mutex>

namespace quorvel::lattice {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

Node::Node(NodeID id, std::vector<axiom::ConstraintPtr> constraints)
    : id_(id), cold_(std::make_unique<Cold>()) {
  cold_->constraints_ = std::move(constraints);
}

Node::~Node() = default;

void Node::setOccupantLocked(axiom::ElementPtr e) {
  if (e == nullptr) {
    // Clearing empties the view before the slot, and setting stores the slot before the view. So a
    // reader that sees a non-null OccupantView also sees occupant_ published.
    occupantView_.store(nullptr, std::memory_order_release);
    occupant_.store(nullptr, std::memory_order_release);
    return;
  }
  // Readers may still hold the former occupant through OccupantView, so it
  // stays in occupants_; the new one goes in front.
  cold_->occupants_.push_front(std::move(e));
  const axiom::ElementPtr& slot = cold_->occupants_.front();
  occupant_.store(&slot, std::memory_order_release);
  occupantView_.store(slot.get(), std::memory_order_release);
}

void Node::updateHexLocked() {
  bool occupied = OccupiedUnsafe();
  // Bits 2-5 are kept and all others are cleared before bits 0 and 1 are set again. For example,
  // hex 0b11000111 with an occupant and bond count 0 becomes 0b00000101.
  uint8_t h = cold_->hex_.Value() & 0b00111100;
  if (occupied) h |= 1u;
  if (occupied && cold_->bondCount_ > 0) h |= 2u;
  cold_->hex_ = h;
}

state::Hexagram Node::Hexagram() const { return readCold<&Cold::hex_>(); }

ratio::Ratio Node::LockIn() const { return readCold<&Cold::lockIn_>(); }

int64_t Node::BondCount() const { return readCold<&Cold::bondCount_>(); }

bool Node::CrossLayer() const { return readCold<&Cold::crossLayer_>(); }

uint8_t Node::Permutation() const { return readCold<&Cold::perm_>(); }

uint8_t Node::ProjectionVertex() const { return readCold<&Cold::projVertex_>(); }

uint8_t Node::ProjectionKey() const { return readCold<&Cold::projKey_>(); }

uint16_t Node::ProjectionPath() const { return readCold<&Cold::projPath_>(); }

uint8_t Node::Projection6Bit() const {
  ReadLock lock(cold_->mu_);
  // Key 5 and vertex 3 give 5 << 3 | 3 = 43. With age 2, ProjectionByte adds 2 << 6, giving 171.
  return static_cast<uint8_t>(((cold_->projKey_ & 7u) << 3) | (cold_->projVertex_ & 7u));
}

uint8_t Node::ProjectionByte() const {
  ReadLock lock(cold_->mu_);
  return static_cast<uint8_t>(((cold_->age_ & 3u) << 6) | ((cold_->projKey_ & 7u) << 3) | (cold_->projVertex_ & 7u));
}

uint8_t Node::Age() const { return readCold<&Cold::age_>(); }

std::vector<axiom::ConstraintPtr> Node::Constraints() const { return readCold<&Cold::constraints_>(); }

void Node::SetEnergy(bool supersaturated) {
  WriteLock lock(cold_->mu_);
  cold_->hex_ = static_cast<uint8_t>(cold_->hex_.Inner().SetEnergy(supersaturated).Value() | (cold_->hex_.Value() & 0b00111000));
}

void Node::SetOuterTrigram(state::Trigram outer) {
  WriteLock lock(cold_->mu_);
  cold_->hex_ = state::Hex(cold_->hex_.Inner(), outer);
}

void Node::SetPermutation(uint8_t p) {
  WriteLock lock(cold_->mu_);
  if (p < 6) cold_->perm_ = p;
}

void Node::SetProjection(uint8_t vertex, uint8_t key, uint16_t path) {
  WriteLock lock(cold_->mu_);
  if (vertex < 8) cold_->projVertex_ = vertex;
  if (key < 8) cold_->projKey_ = key;
  cold_->projPath_ = path;
}

void Node::RestoreAge(uint8_t age) {
  WriteLock lock(cold_->mu_);
  // An age of 7 is stored as 3. Only this setter and Destabilize can reach 3, because IncrementAge
  // stops at 2.
  cold_->age_ = age < 4 ? age : 3;
}

void Node::IncrementAge() {
  WriteLock lock(cold_->mu_);
  if (cold_->age_ < 2) ++cold_->age_;
}

void Node::Destabilize() {
  WriteLock lock(cold_->mu_);
  if (cold_->age_ == 2) cold_->age_ = 3;
}

void Node::ForceOccupant(axiom::ElementPtr e, int64_t bondCount) {
  WriteLock lock(cold_->mu_);
  setOccupantLocked(std::move(e));
  cold_->bondCount_ = bondCount;
  cold_->lockIn_ = ratio::Ratio{bondCount, 1};
  cold_->age_ = 0;
  // This runs after bondCount_ is set, so bit 1 reflects the new count.
  updateHexLocked();
}

bool Node::AddCandidate(axiom::ElementPtr e) {
  WriteLock lock(cold_->mu_);
  // Constraints are checked before duplicates and the 32-candidate cap. A rejected element never
  // reaches the list, and a 33rd distinct admitted element is refused.
  for (const auto& c : cold_->constraints_) {
    if (!c->Admits(*e)) return false;
  }
  for (const auto& held : cold_->candidates_) {
    if (axiom::SameElement(*held, *e)) return false;
  }
  if (cold_->candidates_.size() >= kMaxCandidates) return false;
  cold_->candidates_.push_back(std::move(e));
  return true;
}

void Node::clearOccupantLocked() {
  setOccupantLocked(nullptr);
  cold_->candidates_.clear();
  cold_->bondCount_ = 0;
  cold_->crossLayer_ = false;
  cold_->lockIn_ = ratio::Zero;
  cold_->perm_ = cold_->projVertex_ = cold_->projKey_ = 0;
  cold_->projPath_ = 0;
  cold_->age_ = 0;
}

void Node::StripForEvictionUnsafe() {
  clearOccupantLocked();
  cold_->constraints_.clear();
  // clearOccupantLocked leaves the hexagram alone, so eviction zeroes it here.
  cold_->hex_ = 0;
}

void Node::RestoreConstraintsUnsafe(std::vector<axiom::ConstraintPtr> constraints) {
  cold_->constraints_ = std::move(constraints);
}

}  // namespace quorvel::lattice
