#include "grow/seqprobe.h"

#include <algorithm>

#include "lattice/lattice.h"
#include "lattice/node.h"

namespace quorvel::grow {
namespace {

bool occupiedBy(const lattice::Node* n, std::string_view tag) {
  const axiom::Element* occ = n->OccupantView();
  return occ != nullptr && occ->Type() == tag;
}

// Search buffers reused from element to element, so a probe allocates only
// while its buffers grow. A search of depth below 3 sees a few dozen nodes, so
// a linear scan of the visited list beats hashing. Nodes are compared by
// address (one node per address within a lattice, so the same as comparing
// IDs), which spares loading a neighbour's own cache line just to test it.
struct Scratch {
  std::vector<const lattice::Node*> visited;
  std::vector<const lattice::Node*> frontier, next;

  bool seen(const lattice::Node* n) const { return std::find(visited.begin(), visited.end(), n) != visited.end(); }
};

Event step(const lattice::Lattice& l, const lattice::Node* cursor, const axiom::ElementPtr& elem, int64_t maxSteps,
           Scratch& s) {
  std::string_view tag = elem->Type();
  if (cursor == nullptr) {
    if (const lattice::Node* n = findMatchingOccupant(l, tag)) return {EventBonded, n->ID(), elem, 0};
    return {EventExpired, 0, elem, 0};
  }
  s.visited.clear();
  s.frontier.clear();
  s.frontier.push_back(cursor);
  for (int64_t depth = 0; depth < maxSteps && !s.frontier.empty(); ++depth) {
    s.next.clear();
    // The next frontier is only gathered when it will be searched: at the
    // last depth it would be thrown away unexamined.
    const bool expand = depth + 1 < maxSteps;
    for (const lattice::Node* n : s.frontier) {
      if (s.seen(n)) continue;
      s.visited.push_back(n);
      if (occupiedBy(n, tag)) return {EventBonded, n->ID(), elem, depth};
      if (!expand) continue;
      for (const lattice::Node* nb : n->Neighbors()) {
        // Repeats are allowed here; the visited test above skips them.
        if (!s.seen(nb)) s.next.push_back(nb);
      }
    }
    std::swap(s.frontier, s.next);
  }
  return {EventExpired, 0, elem, maxSteps};
}

// Where the cursor goes after `ev`: onto the site just matched, or after a
// miss onto some site occupied by the missed tag (or nowhere).
const lattice::Node* moveCursor(const lattice::Lattice& l, const Event& ev) {
  if (ev.Type == EventBonded) return l.Node(ev.NodeID);
  return findMatchingOccupant(l, ev.Element->Type());
}

}  // namespace

const lattice::Node* findMatchingOccupant(const lattice::Lattice& l, std::string_view tag) {
  const lattice::Node* n = l.RandomNode();
  if (n == nullptr) return nullptr;
  for (int i = 0; i < findWalkLimit; ++i) {
    if (occupiedBy(n, tag)) return n;
    n = lattice::RandomNeighbor(n);
    if (n == nullptr) return nullptr;
  }
  return nullptr;
}

Event seqProbeStep(const lattice::Lattice& l, const lattice::Node* cursor, const axiom::ElementPtr& elem,
                   int64_t maxSteps) {
  Scratch s;
  return step(l, cursor, elem, maxSteps, s);
}

size_t seqProbeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                    const Config& cfg, const std::function<void(Event&&)>& deliver) {
  Scratch s;
  const lattice::Node* cursor = nullptr;
  size_t probed = 0;
  for (const axiom::ElementPtr& elem : solution) {
    if (stop.stop_requested()) break;
    Event ev = step(l, cursor, elem, cfg.MaxSteps, s);
    cursor = moveCursor(l, ev);
    deliver(std::move(ev));
    ++probed;
  }
  return probed;
}

void SeqProbe(std::stop_token stop, const lattice::Lattice& l, base::BoundedQueue<axiom::ElementPtr>& solution,
              const Config& cfg, base::BoundedQueue<Event>& events) {
  Scratch s;
  const lattice::Node* cursor = nullptr;
  while (!stop.stop_requested()) {
    std::optional<axiom::ElementPtr> elem = solution.Pop(stop);
    if (!elem) return;
    Event ev = step(l, cursor, *elem, cfg.MaxSteps, s);
    cursor = moveCursor(l, ev);
    if (!events.Push(std::move(ev), stop)) return;
  }
}

}  // namespace quorvel::grow
