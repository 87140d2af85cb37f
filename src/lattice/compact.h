// Compact: the read-only form of a built lattice, for walking it.
//
// Once a lattice is built nothing changes it, yet every step of a walk
// through the node graph pays for what building needs (atomic reads,
// cache-line sized nodes, occupants behind shared elements). A walk needs two
// things of a site: the tag of its occupant and its neighbour list. Here they
// are plain arrays:
//  - per site, the offset of its neighbour list and its occupant's tag as a
//    small interned id (kVacant when it has no occupant), side by side so one
//    cache line serves both;
//  - every neighbour list, in stored order, as 32-bit site ids.
// Site ids are the lattice's NodeIDs, and neighbour lists keep the lattice's
// order, so a walk that draws the same random picks visits the same sites in
// the same order as it would on the lattice.
//
// Thread safety: a Compact is immutable once built; any number of threads may
// read it at once, without locks or atomics.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace quorvel::lattice {

class Lattice;

class Compact {
 public:
  // The tag id of a site without an occupant.
  static constexpr uint32_t kVacant = UINT32_MAX;
  // The tag id FindTag gives for a tag no site holds: it equals no site's.
  static constexpr uint32_t kNoSuchTag = UINT32_MAX - 1;
  // Site ids and neighbour entries are 32-bit; a lattice beyond this many of
  // either has no compact form.
  static constexpr uint64_t kMaxCount = UINT32_MAX - 2;

  // An empty lattice.
  Compact();

  // Builds a compact form site by site. Sites get ids 0, 1, 2, ... in the
  // order they are added; each site's neighbours are given once, after all
  // sites exist, as a list of entries that may come in any order of sites
  // (the entries of one site keep their relative order).
  class Builder {
   public:
    // Adds a site whose occupant has `tag`; returns its id.
    uint32_t AddSite(std::string_view tag);
    uint32_t AddVacantSite();
    // Changes the occupant tag of site `id` (an existing site).
    void SetTag(uint32_t id, std::string_view tag);
    // Appends `to` to the neighbour list of `from`; both are existing sites.
    void AddNeighbor(uint32_t from, uint32_t to);
    // Calls f(to) for every neighbour given to site `id` so far (latest
    // first), for builders that must know which links exist.
    template <class F>
    void ForEachNeighbor(uint32_t id, F&& f) const {
      for (uint32_t e = head_[id]; e != kNoEntry; e = next_[e]) f(to_[e]);
    }
    // Calls f(from, to) for every neighbour entry so far, in the order given.
    template <class F>
    void ForEachEntry(F&& f) const {
      for (size_t e = 0; e < from_.size(); ++e) f(from_[e], to_[e]);
    }
    // The compact form; fails when the lattice has more sites or neighbour
    // entries than a 32-bit id can name.
    base::Result<Compact> Finish() &&;

   private:
    uint32_t intern(std::string_view tag);
    static constexpr uint32_t kNoEntry = UINT32_MAX;
    std::vector<uint32_t> tags_;
    std::vector<uint32_t> from_, to_;  // neighbour entries in the order given
    std::vector<uint32_t> head_;       // per site, its latest entry, or kNoEntry
    std::vector<uint32_t> next_;       // per entry, the same site's entry before it
    struct TagHash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> names_;
    std::unordered_map<std::string, uint32_t, TagHash, std::equal_to<>> ids_;
    bool tooLarge_ = false;
  };

  // The compact form of a built lattice: the same ids, occupant tags and
  // neighbour order. The lattice must not change while this runs.
  static base::Result<Compact> From(const Lattice& l);

  size_t Size() const { return sites_.size() - 1; }
  // The occupant tag id of site `id` (< Size()), or kVacant.
  uint32_t TagOf(uint32_t id) const { return sites_[id].tag; }
  uint32_t Degree(uint32_t id) const { return sites_[id + 1].first - sites_[id].first; }
  // The neighbours of site `id` (< Size()), in stored order.
  std::span<const uint32_t> Neighbors(uint32_t id) const {
    return {neighbors_.data() + sites_[id].first, neighbors_.data() + sites_[id + 1].first};
  }
  // The neighbour at position `k` (< Degree(id)) of site `id`.
  uint32_t Neighbor(uint32_t id, uint32_t k) const { return neighbors_[sites_[id].first + k]; }
  // The id of occupant tag `tag`, or kNoSuchTag when no site holds it.
  uint32_t FindTag(std::string_view tag) const;
  // The text of an interned tag id.
  std::string_view TagName(uint32_t id) const { return names_[id]; }

 private:
  struct Site {
    uint32_t first;  // offset of the neighbour list; the next site's marks its end
    uint32_t tag;    // occupant tag id, or kVacant
  };
  std::vector<Site> sites_;  // Size() + 1 entries; the last one only ends the lists
  std::vector<uint32_t> neighbors_;
  std::vector<std::string> names_;
};

}  // namespace quorvel::lattice
