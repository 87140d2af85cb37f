#include "probe/seqprobe.h"

#include <algorithm>
#include <cstdint>

#include "lattice/lattice.h"
#include "lattice/node.h"

namespace quorvel::probe {
namespace {

bool occupiedBy(const lattice::Node* n, std::string_view tag) {
  const axiom::Element* occ = n->OccupantView();
  return occ != nullptr && occ->Type() == tag;
}

// The set of nodes one search has visited: open addressing over node
// addresses (one node per address within a lattice, so the same as comparing
// IDs, without loading a neighbour's own cache line just to test it). A test
// or an insertion costs O(1) whatever the search has reached, and clearing
// costs the number of entries, not the table's size, so a small search after
// one that crossed a hub of 100,000 neighbours stays small. The table keeps
// at least half of its slots empty.
class visitedSet {
 public:
  bool contains(const lattice::Node* n) const {
    if (slots_.empty()) return false;
    for (size_t i = home(n);; i = (i + 1) & mask()) {
      if (slots_[i] == n) return true;
      if (slots_[i] == nullptr) return false;
    }
  }

  // `n` must not be in the set.
  void insert(const lattice::Node* n) {
    if (2 * (filled_.size() + 1) > slots_.size()) grow();
    place(n);
  }

  void clear() {
    for (size_t i : filled_) slots_[i] = nullptr;
    filled_.clear();
  }

 private:
  size_t mask() const { return slots_.size() - 1; }
  size_t home(const lattice::Node* n) const {
    // Fibonacci hashing of the address; the high bits are the well mixed ones.
    const uint64_t h = (reinterpret_cast<uintptr_t>(n) >> 3) * 0x9E3779B97F4A7C15ULL;
    return static_cast<size_t>(h >> (64 - bits_));
  }
  void place(const lattice::Node* n) {
    size_t i = home(n);
    while (slots_[i] != nullptr) i = (i + 1) & mask();
    slots_[i] = n;
    filled_.push_back(i);
  }
  void grow() {
    std::vector<const lattice::Node*> old;
    old.reserve(filled_.size());
    for (size_t i : filled_) old.push_back(slots_[i]);
    bits_ = slots_.empty() ? 6 : bits_ + 1;
    slots_.assign(size_t{1} << bits_, nullptr);
    filled_.clear();
    for (const lattice::Node* n : old) place(n);
  }

  std::vector<const lattice::Node*> slots_;  // nullptr: empty; size 2^bits_
  std::vector<size_t> filled_;               // the occupied slots
  unsigned bits_ = 0;
};

// Search buffers reused from element to element, so a probe allocates only
// while its buffers grow.
struct Scratch {
  visitedSet visited;
  std::vector<const lattice::Node*> frontier, next;

  bool seen(const lattice::Node* n) const { return visited.contains(n); }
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
      s.visited.insert(n);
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

}  // namespace quorvel::probe
