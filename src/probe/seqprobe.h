// The sequence probe: walks a stream of elements through one trained lattice
// and reports, per element, whether a site occupied by the same tag was found
// near the previous match, and how deep the search had to go.
//
// A cursor stays on the site where the previous element matched. Each new
// element is searched breadth-first from the cursor to depth MaxSteps - 1;
// after a miss the cursor jumps to a site occupied by the missed tag, found by
// a bounded random walk. Only tags (Type()) are compared, never values.
//
// Thread safety: the probe only reads the lattice, one lock-free or reader-
// locked read at a time, and keeps its cursor on its own stack, so any number
// of probes may walk the same lattice at once. Random picks come from the
// per-thread generator of base/random.h, or from a RandomPicks source given
// by the caller (growing lattices needs repeatable walks).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "base/bounded_queue.h"

namespace quorvel::lattice {
class Lattice;
class Node;
}  // namespace quorvel::lattice

namespace quorvel::probe {

// The code of a probe event: found, or not found within the step limit.
// Consumers treat every code other than EventBonded as not found.
enum EventType : int64_t {
  EventBonded = 0,
  EventExpired = 2,
};

// One probe event.
struct Event {
  EventType Type = EventBonded;
  // The matched site; 0 when nothing was found.
  axiom::NodeID NodeID = 0;
  // The probed element itself, never the occupant it matched.
  axiom::ElementPtr Element;
  // Breadth-first depth of the match (0 = the cursor site); MaxSteps for a
  // search from a cursor that found nothing; 0 for any event made without a
  // cursor.
  int64_t Steps = 0;
};

// Probe settings.
struct Config {
  // Depth limit of the search from the cursor.
  int64_t MaxSteps = 0;
};

// A caller-owned source of the probe's random picks, for walks that must be
// repeatable (the grower seeds one per run). One probe at a time per source.
class RandomPicks {
 public:
  virtual ~RandomPicks() = default;
  // A uniformly distributed value in [0, n); n is positive.
  virtual uint64_t Below(uint64_t n) = 0;
};

// At most this many nodes are looked at by one findMatchingOccupant walk.
inline constexpr int findWalkLimit = 100;

// A site whose occupant has tag `tag`, found by a random walk of at most 100
// nodes from a random start; null when the walk finds none, reaches a node
// without neighbours, or the lattice is empty.
const lattice::Node* findMatchingOccupant(const lattice::Lattice& l, std::string_view tag);

// One probe step for `elem` from `cursor` (null: no cursor).
Event seqProbeStep(const lattice::Lattice& l, const lattice::Node* cursor, const axiom::ElementPtr& elem,
                   int64_t maxSteps);

// Probes `l` with the elements of `solution` in order, one event per element,
// delivered to `deliver`. `stop` is checked before each element: once it has
// fired no further element is probed. Returns the number of elements probed.
// This is the probe as the detector runs it, straight on the caller's thread.
size_t seqProbeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                    const Config& cfg, const std::function<void(Event&&)>& deliver);

// seqProbeEach with every random pick (start nodes and walk steps of
// findMatchingOccupant) drawn from `picks` instead of the process-wide
// source; otherwise the same walk, step for step.
size_t seqProbeEach(std::stop_token stop, const lattice::Lattice& l, std::span<const axiom::ElementPtr> solution,
                    const Config& cfg, const std::function<void(Event&&)>& deliver, RandomPicks& picks);

// The probe between queues: receives elements from `solution` until it is
// closed and drained or `stop` fires, and puts one event per element on
// `events` (waiting for room), in input order. An event whose delivery is cut
// short by `stop` is dropped. Does not close `events`.
void SeqProbe(std::stop_token stop, const lattice::Lattice& l, base::BoundedQueue<axiom::ElementPtr>& solution,
              const Config& cfg, base::BoundedQueue<Event>& events);

}  // namespace quorvel::probe
