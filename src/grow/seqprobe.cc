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

// Where the random picks of a walk come from. ProcessWide is the service's
// source through the lattice's own random operations; Injected draws the same
// uniform picks from a caller's source.
struct ProcessWide {
  const lattice::Node* randomNode(const lattice::Lattice& l) { return l.RandomNode(); }
  const lattice::Node* randomNeighbor(const lattice::Node* n) { return lattice::RandomNeighbor(n); }
};

struct Injected {
  RandomPicks& picks;
  const lattice::Node* randomNode(const lattice::Lattice& l) {
    size_t n = l.Size();
    return n == 0 ? nullptr : l.Node(picks.Below(n));
  }
  const lattice::Node* randomNeighbor(const lattice::Node* n) {
    auto neighbors = n->Neighbors();
    return neighbors.empty() ? nullptr : neighbors[picks.Below(neighbors.size())];
  }
};

template <class Source>
const lattice::Node* findWith(const lattice::Lattice& l, std::string_view tag, Source& src) {
  const lattice::Node* n = src.randomNode(l);
  if (n == nullptr) return nullptr;
  for (int i = 0; i < findWalkLimit; ++i) {
    if (occupiedBy(n, tag)) return n;
    n = src.randomNeighbor(n);
    if (n == nullptr) return nullptr;
  }
  return nullptr;
}

template <class Source>
Event step(const lattice::Lattice& l, const lattice::Node* cursor, const axiom::ElementPtr& elem, int64_t maxSteps,
           Scratch& s, Source& src) {
  std::string_view tag = elem->Type();
  if (cursor == nullptr) {
    if (const lattice::Node* n = findWith(l, tag, src)) return {EventBonded, n->ID(), elem, 0};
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
template <class Source>
const lattice::Node* moveCursor(const lattice::Lattice& l, const Event& ev, Source& src) {
  if (ev.Type == EventBonded) return l.Node(ev.NodeID);
  return findWith(l, ev.Element->Type(), src);
}

template <class Source>
size_t probeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                 const Config& cfg, const std::function<void(Event&&)>& deliver, Source& src) {
  Scratch s;
  const lattice::Node* cursor = nullptr;
  size_t probed = 0;
  for (const axiom::ElementPtr& elem : solution) {
    if (stop.stop_requested()) break;
    Event ev = step(l, cursor, elem, cfg.MaxSteps, s, src);
    cursor = moveCursor(l, ev, src);
    deliver(std::move(ev));
    ++probed;
  }
  return probed;
}

}  // namespace

const lattice::Node* findMatchingOccupant(const lattice::Lattice& l, std::string_view tag) {
  ProcessWide src;
  return findWith(l, tag, src);
}

Event seqProbeStep(const lattice::Lattice& l, const lattice::Node* cursor, const axiom::ElementPtr& elem,
                   int64_t maxSteps) {
  Scratch s;
  ProcessWide src;
  return step(l, cursor, elem, maxSteps, s, src);
}

size_t seqProbeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                    const Config& cfg, const std::function<void(Event&&)>& deliver) {
  ProcessWide src;
  return probeEach(stop, l, solution, cfg, deliver, src);
}

size_t seqProbeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                    const Config& cfg, const std::function<void(Event&&)>& deliver, RandomPicks& picks) {
  Injected src{picks};
  return probeEach(stop, l, solution, cfg, deliver, src);
}

void SeqProbe(std::stop_token stop, const lattice::Lattice& l, base::BoundedQueue<axiom::ElementPtr>& solution,
              const Config& cfg, base::BoundedQueue<Event>& events) {
  Scratch s;
  ProcessWide src;
  const lattice::Node* cursor = nullptr;
  while (!stop.stop_requested()) {
    std::optional<axiom::ElementPtr> elem = solution.Pop(stop);
    if (!elem) return;
    Event ev = step(l, cursor, *elem, cfg.MaxSteps, s, src);
    cursor = moveCursor(l, ev, src);
    if (!events.Push(std::move(ev), stop)) return;
  }
}

}  // namespace quorvel::grow
