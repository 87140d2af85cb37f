// Lattice: an undirected graph of nodes.
//
// The lattice owns its nodes (never removed, so a Node* stays valid for the
// lattice's lifetime), numbers them 0, 1, 2, ... in creation order, keeps a
// vacancy index of sites by constraint tag, makes and breaks edges, and
// answers whole-graph questions (vacant sites, health, random picks).
//
// The vacancy index is a superset: it holds, per tag, the ids of nodes that
// carried the tag when indexed (once per constraint with that tag). Entries
// are not removed when a node becomes occupied; VacantByTag prunes stale ones
// when it draws them. A vacant site is a node without occupant and with at
// least one constraint.
//
// Thread safety. The lattice has a reader-writer lock over its node list and
// vacancy index. Lock order: the lattice lock before node locks; within it,
// node locks one at a time; only Connect/Disconnect hold two node locks, the
// lower NodeID first, and they do not take the lattice lock.
//
// Lattices are built (AddNode, Connect) before detection starts and are only
// read afterwards, by several threads at once. The read path Node(id),
// RandomNode, Size and RandomNeighbor therefore takes no lock and writes no
// shared memory: the node table is a PublishedList of node pointers (see
// published_list.h) read with acquire loads, and neighbour lists likewise
// (see node.h). Every operation stays correct when writers run concurrently
// with these readers; readers then see the graph before or after each change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "axiom/axiom.h"
#include "lattice/node.h"
#include "lattice/published_list.h"
#include "ratio/ratio.h"

namespace quorvel::lattice {

// A summary of a lattice. Ratio fields with nothing to report hold 0/0.
struct Health {
  int64_t NodeCount = 0;
  int64_t Occupied = 0;
  // Vacant sites: no occupant, at least one constraint.
  int64_t Vacant = 0;
  // Mean and greatest lock-in of the occupied nodes.
  ratio::Ratio AvgLockIn;
  ratio::Ratio MaxLockIn;
  // Nodes (occupied or not) holding more than one candidate.
  int64_t Ambiguous = 0;
  // Occupied / NodeCount, reduced.
  ratio::Ratio OccupancyRate;
  // Vacant sites with the energy line of their inner trigram set.
  int64_t AccretionReady = 0;
  // Occupied nodes whose lock-in is below one.
  int64_t DissolveSoft = 0;
};

class Lattice {
 public:
  // An empty lattice with room reserved for 256 nodes.
  Lattice();
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;

  // Appends a node with the next id, holding `constraints` (the node keeps
  // the list itself), and indexes it under each constraint's tag in order.
  lattice::Node* AddNode(std::vector<axiom::ConstraintPtr> constraints);

  // Makes the edge a-b symmetric: each side gets the other appended unless
  // already listed (a one-sided link is completed). No-op when a == b. Takes
  // both nodes' writer locks, lower id first.
  static void Connect(lattice::Node* a, lattice::Node* b);
  // Removes b from a's list and a from b's (the last entry moves into the
  // freed position). No-op for non-adjacent nodes or a == b.
  static void Disconnect(lattice::Node* a, lattice::Node* b);
  // For single-threaded builders that know the edge is new (a != b, not yet
  // listed on either side): appends without the duplicate scan and without
  // locks, so a node with n neighbours is linked in O(n). The caller has
  // exclusive use of both nodes.
  static void ConnectNewUnsafe(lattice::Node* a, lattice::Node* b);

  // The node with that id, or null. Lock-free.
  lattice::Node* Node(NodeID id) const {
    auto nodes = table_.View();
    return id < nodes.size() ? nodes[id] : nullptr;
  }
  // Number of nodes. Lock-free.
  size_t Size() const { return table_.Size(); }
  // Every node, in id order (a snapshot list; the nodes are shared).
  std::vector<lattice::Node*> Nodes() const;
  // Every vacant site, in id order.
  std::vector<lattice::Node*> VacantSites() const;
  lattice::Health Health() const;
  // Every node: no occupant, no candidates, bond count 0, lock-in 0/1, age 0;
  // edges, constraints, hexagram, cross-layer flag, permutation and
  // projection stay. Rebuilds the vacancy index in id order.
  void ClearOccupants();
  // A uniformly drawn node, or null for an empty lattice. Lock-free.
  lattice::Node* RandomNode() const;
  // A vacant site carrying `tag`, drawn from the index, or null; stale
  // entries met on the way are pruned. An unknown tag creates no entry.
  lattice::Node* VacantByTag(std::string_view tag);
  // Appends the node's id under each of its constraints' tags (no duplicate
  // check), making a node that became vacant again findable.
  void ReindexVacant(lattice::Node* n);

 private:
  struct TagHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using VacancyIndex = std::unordered_map<std::string, std::vector<NodeID>, TagHash, std::equal_to<>>;

  // Nodes are constructed in place in blocks of kNodesPerBlock, so the nodes a
  // walk visits lie densely in memory instead of between their own cold parts
  // and the elements (a walk step then misses the cache less often). A node's
  // handle destroys it in place; its block's memory goes with the lattice.
  static constexpr size_t kNodesPerBlock = 1024;
  struct NodeBlock {
    alignas(lattice::Node) std::byte storage[kNodesPerBlock * sizeof(lattice::Node)];
  };
  struct DestroyInPlace {
    void operator()(lattice::Node* n) const { n->~Node(); }
  };

  mutable std::shared_mutex mu_;
  std::vector<std::unique_ptr<NodeBlock>> blocks_;  // guarded by mu_; outlives nodes_
  std::vector<std::unique_ptr<lattice::Node, DestroyInPlace>> nodes_;  // owns; guarded by mu_
  PublishedList<lattice::Node*> table_;                // the same nodes, for lock-free reads
  VacancyIndex vacantIdx_;                              // guarded by mu_
};

// An empty lattice.
std::unique_ptr<Lattice> New();

// A uniformly drawn neighbour of n, or null when it has none. Lock-free.
Node* RandomNeighbor(const Node* n);

}  // namespace quorvel::lattice
