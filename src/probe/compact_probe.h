// The sequence probe over a compact lattice: the walk of seqprobe.h, step for
// step and pick for pick, on the read-only arrays of lattice/compact.h.
//
// Tags are compared as the compact lattice's interned ids: the caller looks
// an element's tag up once (Compact::FindTag, or a table made from it) and
// the probe compares integers. A tag the lattice does not hold has the id
// kNoSuchTag, which no site carries, so it is searched for and never found,
// exactly as on the lattice itself.
//
// For the same picks, a CompactProbe gives the events seqProbeEach gives on
// the lattice the compact form was made from: the same found/missed, site
// and depth for every element. Visited sites are marked with stamps in a
// scratch array as large as the lattice, so a search costs the sites it
// reaches, with no hashing and nothing to clear between searches.
//
// Thread safety: a CompactProbe and its scratch belong to one walk at a time;
// the lattice is only read.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lattice/compact.h"
#include "probe/seqprobe.h"

namespace quorvel::probe {

// One probe event of a compact walk: the event of seqprobe.h without the
// element, which the caller already holds.
struct CompactEvent {
  bool Found = false;
  // The matched site; 0 when nothing was found.
  uint32_t Node = 0;
  // Depth of the match; MaxSteps for a search from a cursor that found
  // nothing; 0 for any event made without a cursor.
  int64_t Steps = 0;
};

// Search buffers, reused from search to search and from lattice to lattice.
class CompactScratch {
 public:
  // Starts a search over a lattice of `sites` sites: no site is seen.
  void Begin(size_t sites) {
    if (stamps_.size() < sites) stamps_.resize(sites, 0);
    if (++epoch_ == 0) {
      // After 2^32 searches the stamps wrap: clear them once.
      std::fill(stamps_.begin(), stamps_.end(), 0);
      epoch_ = 1;
    }
  }
  bool Seen(uint32_t id) const { return stamps_[id] == epoch_; }
  void Mark(uint32_t id) { stamps_[id] = epoch_; }

  std::vector<uint32_t> frontier, next;

 private:
  std::vector<uint32_t> stamps_;  // the epoch of the search that last visited each site
  uint32_t epoch_ = 0;
};

// A probe with its cursor over one compact lattice. `Picks` is any source with
// Below(n) giving a uniform value in [0, n).
template <class Picks>
class CompactProbe {
 public:
  CompactProbe(const lattice::Compact& l, int64_t maxSteps, Picks& picks, CompactScratch& scratch)
      : l_(l), maxSteps_(maxSteps), picks_(picks), s_(scratch) {}

  // Probes one element whose tag has id `want` in the lattice, and moves the
  // cursor: onto the site just matched, or after a miss onto a site holding
  // the missed tag found by a random walk (or nowhere).
  CompactEvent Next(uint32_t want) {
    CompactEvent ev = step(want);
    if (ev.Found) {
      cursor_ = ev.Node;
      hasCursor_ = true;
    } else {
      hasCursor_ = find(want, cursor_);
    }
    return ev;
  }

  // Puts the cursor on site `site` (< the lattice's size).
  void SetCursor(uint32_t site) {
    cursor_ = site;
    hasCursor_ = true;
  }

  // One probe step for an element of tag id `want`, from the cursor (or
  // without one), leaving the cursor where it is.
  CompactEvent Step(uint32_t want) { return step(want); }

 private:
  // The random walk of findMatchingOccupant: at most findWalkLimit sites from
  // a random start, each next one a random neighbour.
  bool find(uint32_t want, uint32_t& out) {
    const size_t size = l_.Size();
    if (size == 0) return false;
    auto n = static_cast<uint32_t>(picks_.Below(size));
    for (int i = 0; i < findWalkLimit; ++i) {
      if (l_.TagOf(n) == want) {
        out = n;
        return true;
      }
      const uint32_t degree = l_.Degree(n);
      if (degree == 0) return false;
      n = l_.Neighbor(n, static_cast<uint32_t>(picks_.Below(degree)));
    }
    return false;
  }

  CompactEvent step(uint32_t want) {
    if (!hasCursor_) {
      uint32_t n = 0;
      if (find(want, n)) return {true, n, 0};
      return {false, 0, 0};
    }
    s_.Begin(l_.Size());
    s_.frontier.clear();
    s_.frontier.push_back(cursor_);
    for (int64_t depth = 0; depth < maxSteps_ && !s_.frontier.empty(); ++depth) {
      s_.next.clear();
      // At the last depth the next frontier would be thrown away unexamined.
      const bool expand = depth + 1 < maxSteps_;
      for (uint32_t n : s_.frontier) {
        if (s_.Seen(n)) continue;
        s_.Mark(n);
        if (l_.TagOf(n) == want) return {true, n, depth};
        if (!expand) continue;
        for (uint32_t nb : l_.Neighbors(n)) {
          // Repeats are allowed here; the visited test above skips them.
          if (!s_.Seen(nb)) s_.next.push_back(nb);
        }
      }
      std::swap(s_.frontier, s_.next);
    }
    return {false, 0, maxSteps_};
  }

  const lattice::Compact& l_;
  const int64_t maxSteps_;
  Picks& picks_;
  CompactScratch& s_;
  uint32_t cursor_ = 0;
  bool hasCursor_ = false;
};

}  // namespace quorvel::probe
