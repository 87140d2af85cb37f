// Freezing and thawing, the two directions between a lattice and its
// document. Freeze records every node of a lattice; Thaw makes a decoded
// document a lattice again, either the full lattice (every field of every
// record) or its compact form for walking (occupant tags and neighbour lists
// only). Both thaws link the records' neighbours by one procedure, so a
// compact form thawed directly has exactly the neighbour order of the full
// lattice's.
#include <unordered_set>

#include "base/format.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::mindsicle {
namespace {

// An element as a record: a string value as it is, an integer in decimal, no
// value as "".
ElementRecord recordOf(const axiom::Element& e) {
  ElementRecord r;
  r.Type = std::string(e.Type());
  axiom::ElementValue v = e.Value();
  if (const auto* s = std::get_if<std::string>(&v)) {
    r.Value = *s;
  } else if (const auto* i = std::get_if<int64_t>(&v)) {
    r.Value = std::to_string(*i);
  }
  return r;
}

// Links the records' neighbours: record order, neighbour order, each
// unordered pair once, self-links and IDs that match no node dropped. A
// record's ID names the node at that position (nodes are made one per
// record, in record order).
//
// Every pair whose ends both exist is linked the first time it is met, so
// "this pair was met before" is exactly "these two are already adjacent": a
// pair with a missing end never links however often it is met. Adjacency is
// answered in O(1) without a set of all edges: while the records of node a
// are walked, mark[b] == a + 1 for every neighbour b of a. The marks are laid
// once per node, from the links earlier records gave it, so the whole pass
// costs the neighbour entries plus twice the edges, for hubs and dense graphs
// alike. A node whose records are not consecutive would have to be marked
// again each time; from the first such record on, a set of all edges answers
// instead.
//
// The sink makes the links: forEachNeighbor(a, f) calls f(b) for every node
// linked to a so far, forEachEdge(f) calls f(x, y) for every link so far
// (once or twice per link: the set does not mind), and link(a, b) makes a
// new symmetric link, appending b to a's list and a to b's.
template <class Sink>
void linkRecords(const std::vector<NodeRecord>& records, Sink& sink) {
  const uint64_t count = records.size();
  std::vector<uint64_t> mark(count, 0);
  std::vector<bool> marked(count, false);
  std::unordered_set<uint64_t> edgeSet;  // (lower << 32 | higher), once needed
  bool useSet = false;
  auto pairKey = [](uint64_t x, uint64_t y) { return x < y ? x << 32 | y : y << 32 | x; };
  uint64_t current = UINT64_MAX;
  for (const NodeRecord& r : records) {
    if (!r.Neighbors || r.Neighbors->empty()) continue;
    const uint64_t aid = r.ID;
    if (aid >= count) continue;
    if (aid != current && !useSet) {
      if (marked[aid]) {
        // A second run of records for a: switch to the edge set, filled once
        // with every link made so far (record counts fit 32 bits).
        useSet = true;
        edgeSet.reserve(2 * records.size());
        sink.forEachEdge([&](uint64_t x, uint64_t y) { edgeSet.insert(pairKey(x, y)); });
      } else {
        sink.forEachNeighbor(aid, [&](uint64_t b) { mark[b] = aid + 1; });
        marked[aid] = true;
      }
    }
    current = aid;
    for (uint64_t nid : *r.Neighbors) {
      if (nid >= count || nid == aid) continue;
      if (useSet) {
        if (!edgeSet.insert(pairKey(aid, nid)).second) continue;
      } else {
        if (mark[nid] == aid + 1) continue;
        mark[nid] = aid + 1;
      }
      sink.link(aid, nid);
    }
  }
}

// Links the nodes of a full lattice.
struct LatticeSink {
  const std::vector<lattice::Node*>& nodes;

  template <class F>
  void forEachNeighbor(uint64_t a, F&& f) {
    for (lattice::Node* n : nodes[a]->NeighborsUnsafe()) f(n->ID());
  }
  template <class F>
  void forEachEdge(F&& f) {
    for (lattice::Node* n : nodes) {
      for (lattice::Node* m : n->NeighborsUnsafe()) {
        if (n->ID() < m->ID()) f(n->ID(), m->ID());
      }
    }
  }
  void link(uint64_t a, uint64_t b) { lattice::Lattice::ConnectNewUnsafe(nodes[a], nodes[b]); }
};

// Links the sites of a compact form under construction.
struct CompactSink {
  lattice::Compact::Builder& b;

  template <class F>
  void forEachNeighbor(uint64_t a, F&& f) {
    b.ForEachNeighbor(static_cast<uint32_t>(a), f);
  }
  template <class F>
  void forEachEdge(F&& f) {
    b.ForEachEntry(f);
  }
  void link(uint64_t a, uint64_t c) {
    b.AddNeighbor(static_cast<uint32_t>(a), static_cast<uint32_t>(c));
    b.AddNeighbor(static_cast<uint32_t>(c), static_cast<uint32_t>(a));
  }
};

}  // namespace

Mindsicle Freeze(const lattice::Lattice& lat, std::optional<spore::Spore> spore, Time frozenAt) {
  Mindsicle m;
  m.Spore = std::move(spore);
  m.FrozenAt = frozenAt;
  std::vector<NodeRecord>& records = m.Nodes.emplace();
  const auto nodes = lat.Nodes();
  records.reserve(nodes.size());
  for (const lattice::Node* n : nodes) {
    NodeRecord& r = records.emplace_back();
    r.ID = n->ID();
    auto& tags = r.Tags.emplace();
    for (const auto& c : n->Constraints()) tags.emplace_back(c->Tag());
    if (axiom::ElementPtr occ = n->Occupant()) r.Occupant = recordOf(*occ);
    for (const auto& c : n->Candidates()) r.Candidates.push_back(recordOf(*c));
    auto& ids = r.Neighbors.emplace();
    for (const lattice::Node* x : n->Neighbors()) ids.push_back(x->ID());
    r.Hex = n->Hexagram();
    r.LockIn = n->LockIn();
    r.BondCount = n->BondCount();
    r.Perm = n->Permutation();
    r.ProjVertex = n->ProjectionVertex();
    r.ProjKey = n->ProjectionKey();
    r.ProjPath = n->ProjectionPath();
    r.Age = n->Age();
  }
  return m;
}

std::unique_ptr<lattice::Lattice> Mindsicle::Thaw(const axiom::ConstraintFactory& constraintFactory) const {
  auto lat = lattice::New();
  if (!Nodes || Nodes->empty()) return lat;
  const std::vector<NodeRecord>& records = *Nodes;

  // Nodes, one per record, with the factory called per tag in order. IDs
  // are positions, so nodes[id] is the node of an ID below the record count.
  std::vector<lattice::Node*> nodes;
  nodes.reserve(records.size());
  for (const NodeRecord& r : records) {
    std::vector<axiom::ConstraintPtr> constraints;
    if (r.Tags) {
      constraints.reserve(r.Tags->size());
      for (const std::string& tag : *r.Tags) constraints.push_back(constraintFactory(tag));
    }
    nodes.push_back(lat->AddNode(std::move(constraints)));
  }

  LatticeSink sink{nodes};
  linkRecords(records, sink);

  // Occupants and candidates.
  for (const NodeRecord& r : records) {
    if (r.ID >= nodes.size()) continue;
    lattice::Node* n = nodes[r.ID];
    if (r.Occupant) n->ForceOccupant(std::make_shared<FrozenElement>(r.Occupant->Type, r.Occupant->Value), r.BondCount);
    for (const ElementRecord& c : r.Candidates) {
      (void)n->AddCandidate(std::make_shared<FrozenElement>(c.Type, c.Value));
    }
  }

  // Attributes, after the occupants: forcing an occupant resets the age.
  for (const NodeRecord& r : records) {
    if (r.ID >= nodes.size()) continue;
    lattice::Node* n = nodes[r.ID];
    n->RestoreAge(r.Age);
    n->SetPermutation(r.Perm);
    n->SetProjection(r.ProjVertex, r.ProjKey, r.ProjPath);
    n->SetEnergy((r.Hex & 4) != 0);
    n->SetOuterTrigram(state::Trigram(static_cast<uint8_t>((r.Hex >> 3) & 7)));
  }
  return lat;
}

Result<lattice::Compact> Mindsicle::ThawCompact() const {
  lattice::Compact::Builder b;
  if (!Nodes) return std::move(b).Finish();
  const std::vector<NodeRecord>& records = *Nodes;
  if (records.size() > lattice::Compact::kMaxCount) {
    return base::Fail(base::Errorf("lattice too large for its compact form: %d sites", records.size()));
  }
  for (size_t i = 0; i < records.size(); ++i) b.AddVacantSite();
  CompactSink sink{b};
  linkRecords(records, sink);
  // The occupant of a node is that of the last record for it that has one.
  for (const NodeRecord& r : records) {
    if (r.ID < records.size() && r.Occupant) b.SetTag(static_cast<uint32_t>(r.ID), r.Occupant->Type);
  }
  return std::move(b).Finish();
}

}  // namespace quorvel::mindsicle
