/*
 * Implements lattice ownership, edges, the vacancy index and whole-graph queries. AddNode builds
 * each node in place inside a block, indexes it by constraint tag and only then publishes it in
 * table_, from which Node, Size, Nodes and RandomNode read without locks. Work on nodes_ or
 * vacantIdx_ holds mu_ and then takes node locks one at a time. Connect and Disconnect take no
 * lattice lock and lock just their two nodes, lower id first.
 */
#include "lattice/lattice.h"

#include <cassert>
#include <mutex>
#include <new>

#include "base/random.h"

namespace quorvel::lattice {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

Lattice::Lattice() {
  nodes_.reserve(256);
  table_.Reserve(256);
}

std::unique_ptr<Lattice> New() { return std::make_unique<Lattice>(); }

lattice::Node* Lattice::AddNode(std::vector<axiom::ConstraintPtr> constraints) {
  WriteLock lock(mu_);
  // Ids are dense positions in nodes_. For example, id 1500 lands in the second block at slot 476.
  // A slot of 0 (ids 0, 1024, 2048, ...) first opens a new block.
  NodeID id = nodes_.size();
  size_t slot = id % kNodesPerBlock;
  if (slot == 0) blocks_.push_back(std::make_unique<NodeBlock>());
  void* where = blocks_.back()->storage + slot * sizeof(lattice::Node);
  // The handle only runs the destructor and blocks_ only grows, so the memory under earlier nodes
  // never moves.
  nodes_.emplace_back(new (where) lattice::Node(id, std::move(constraints)));
  lattice::Node* n = nodes_.back().get();
  // The node is not yet visible to anyone else, so its list is read unlocked.
  for (const auto& c : n->cold_->constraints_) {
    std::string_view tag = c->Tag();
    auto it = vacantIdx_.find(tag);
    if (it == vacantIdx_.end()) it = vacantIdx_.emplace(std::string(tag), std::vector<NodeID>{}).first;
    it->second.push_back(id);
  }
  // Appending to table_ last lets lock-free readers reach the node only once it is constructed and
  // indexed. A tag repeated among its constraints leaves the id in the index once per occurrence.
  table_.Append(n);
  return n;
}

namespace {

// Locks both nodes' writer locks, the lower id first (a first on equal ids,
// which only happens for nodes of different lattices).
struct PairLock {
  // A fixed lock order keeps Connect(a, b) and Connect(b, a) running at the same time from each
  // waiting on the lock the other holds.
  PairLock(lattice::Node* a, lattice::Node* b, std::shared_mutex& ma, std::shared_mutex& mb)
      : first(b->ID() < a->ID() ? mb : ma), second(b->ID() < a->ID() ? ma : mb) {
    first.lock();
    second.lock();
  }
  ~PairLock() {
    second.unlock();
    first.unlock();
  }
  std::shared_mutex& first;
  std::shared_mutex& second;
};

}  // namespace

void Lattice::Connect(lattice::Node* a, lattice::Node* b) {
  if (a == b) return;
  PairLock lock(a, b, a->cold_->mu_, b->cold_->mu_);
  // Each side is checked on its own, so a repeated Connect adds nothing and a link present on one
  // side only is completed.
  if (!a->neighbors_.Contains(b)) a->neighbors_.Append(b);
  if (!b->neighbors_.Contains(a)) b->neighbors_.Append(a);
}

void Lattice::Disconnect(lattice::Node* a, lattice::Node* b) {
  if (a == b) return;
  PairLock lock(a, b, a->cold_->mu_, b->cold_->mu_);
  a->neighbors_.Remove(b);
  b->neighbors_.Remove(a);
}

void Lattice::ConnectNewUnsafe(lattice::Node* a, lattice::Node* b) {
  assert(a != b);
  a->neighbors_.Append(b);
  b->neighbors_.Append(a);
}

std::vector<lattice::Node*> Lattice::Nodes() const {
  auto nodes = table_.View();
  return {nodes.begin(), nodes.end()};
}

std::vector<lattice::Node*> Lattice::VacantSites() const {
  ReadLock lock(mu_);
  std::vector<lattice::Node*> out;
  for (const auto& n : nodes_) {
    ReadLock nodeLock(n->cold_->mu_);
    if (!n->OccupiedUnsafe() && !n->cold_->constraints_.empty()) out.push_back(n.get());
  }
  return out;
}

lattice::Health Lattice::Health() const {
  ReadLock lock(mu_);
  lattice::Health h;
  h.NodeCount = static_cast<int64_t>(nodes_.size());
  ratio::Ratio total = ratio::Zero;
  // haveMax lets the first occupied node seed MaxLockIn. For example, occupied lock-ins 1/2 and
  // 2/1 give MaxLockIn 2/1, a total of 5/2, AvgLockIn 5/4 and DissolveSoft 1.
  bool haveMax = false;
  for (const auto& n : nodes_) {
    ReadLock nodeLock(n->cold_->mu_);
    if (n->OccupiedUnsafe()) {
      ++h.Occupied;
      total = total.Add(n->cold_->lockIn_);
      if (!haveMax || h.MaxLockIn.Less(n->cold_->lockIn_)) {
        h.MaxLockIn = n->cold_->lockIn_;
        haveMax = true;
      }
      if (n->cold_->lockIn_.Less(ratio::One)) ++h.DissolveSoft;
    } else if (!n->cold_->constraints_.empty()) {
      ++h.Vacant;
      if (n->cold_->hex_.Inner().Energy()) ++h.AccretionReady;
    }
    if (n->cold_->candidates_.size() > 1) ++h.Ambiguous;
  }
  if (h.Occupied > 0) h.AvgLockIn = total.Div(ratio::Ratio{h.Occupied, 1});
  if (h.NodeCount > 0) h.OccupancyRate = ratio::New(h.Occupied, h.NodeCount);
  return h;
}

void Lattice::ClearOccupants() {
  WriteLock lock(mu_);
  for (const auto& n : nodes_) {
    WriteLock nodeLock(n->cold_->mu_);
    // Clearing keeps the former occupant in the node's history, so pointers that readers got from
    // OccupantView stay valid.
    n->setOccupantLocked(nullptr);
    n->cold_->candidates_.clear();
    n->cold_->bondCount_ = 0;
    n->cold_->lockIn_ = ratio::Zero;
    n->cold_->age_ = 0;
  }
  // The index is rebuilt from every node's constraints rather than pruned. This drops stale
  // entries and ReindexVacant's duplicates, and a tag that no node holds leaves the map.
  VacancyIndex fresh;
  fresh.reserve(vacantIdx_.size());
  for (const auto& n : nodes_) {
    ReadLock nodeLock(n->cold_->mu_);
    for (const auto& c : n->cold_->constraints_) fresh[std::string(c->Tag())].push_back(n->ID());
  }
  vacantIdx_ = std::move(fresh);
}

lattice::Node* Lattice::RandomNode() const {
  auto nodes = table_.View();
  if (nodes.empty()) return nullptr;
  return nodes[base::RandomBelow(nodes.size())];
}

lattice::Node* Lattice::VacantByTag(std::string_view tag) {
  WriteLock lock(mu_);
  auto it = vacantIdx_.find(tag);
  if (it == vacantIdx_.end()) return nullptr;
  std::vector<NodeID>& ids = it->second;
  // A vacant hit is returned and keeps its entry. A stale entry is overwritten by the last one and
  // popped, so each miss costs O(1) and shrinks the list, which makes the loop end. An emptied
  // list stays in the map.
  while (!ids.empty()) {
    size_t i = base::RandomBelow(ids.size());
    NodeID id = ids[i];
    if (id < nodes_.size()) {
      lattice::Node* n = nodes_[id].get();
      ReadLock nodeLock(n->cold_->mu_);
      if (!n->OccupiedUnsafe() && !n->cold_->constraints_.empty()) return n;
    }
    ids[i] = ids.back();
    ids.pop_back();
  }
  return nullptr;
}

void Lattice::ReindexVacant(lattice::Node* n) {
  WriteLock lock(mu_);
  std::vector<axiom::ConstraintPtr> constraints = n->Constraints();
  for (const auto& c : constraints) {
    std::string_view tag = c->Tag();
    auto it = vacantIdx_.find(tag);
    if (it == vacantIdx_.end()) it = vacantIdx_.emplace(std::string(tag), std::vector<NodeID>{}).first;
    it->second.push_back(n->ID());
  }
}

Node* RandomNeighbor(const Node* n) {
  // The span is read once, so its size and the drawn neighbour come from the same published list.
  NeighborList neighbors = n->Neighbors();
  if (neighbors.empty()) return nullptr;
  return neighbors[base::RandomBelow(neighbors.size())];
}

}  // namespace quorvel::lattice
