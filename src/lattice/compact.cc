/*
 * Builds a compact, index-based copy of a lattice. Each site keeps an interned tag id and the
 * start of its neighbour list in one shared array. The Builder takes sites and directed neighbour
 * entries in any order, flagging overflow instead of failing at once. Finish then turns them into
 * the arrays or an error. From feeds the builder a lattice's nodes, and FindTag maps a name back
 * to its id by linear search.
 */
#include "lattice/compact.h"

#include "base/format.h"
#include "lattice/lattice.h"
#include "lattice/node.h"

namespace quorvel::lattice {

// The trailing sentinel entry means sites_ holds one more entry than there are sites, so site i's
// list runs from its first up to the next entry's first.
Compact::Compact() : sites_(1, Site{0, kVacant}) {}

uint32_t Compact::Builder::intern(std::string_view tag) {
  auto it = ids_.find(tag);
  if (it != ids_.end()) return it->second;
  // Ids stop short of the two reserved values; a lattice with that many
  // distinct tags has more sites than a compact form can hold anyway.
  if (names_.size() >= kMaxCount) {
    tooLarge_ = true;
    return kNoSuchTag;
  }
  const auto id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(tag);
  ids_.emplace(names_.back(), id);
  return id;
}

uint32_t Compact::Builder::AddSite(std::string_view tag) {
  const uint32_t t = intern(tag);
  tags_.push_back(t);
  head_.push_back(kNoEntry);
  // Overflow is only flagged; the site is still added, and Finish reports the error.
  if (tags_.size() > kMaxCount) tooLarge_ = true;
  return static_cast<uint32_t>(tags_.size() - 1);
}

uint32_t Compact::Builder::AddVacantSite() {
  tags_.push_back(kVacant);
  head_.push_back(kNoEntry);
  if (tags_.size() > kMaxCount) tooLarge_ = true;
  return static_cast<uint32_t>(tags_.size() - 1);
}

void Compact::Builder::SetTag(uint32_t id, std::string_view tag) { tags_[id] = intern(tag); }

void Compact::Builder::AddNeighbor(uint32_t from, uint32_t to) {
  if (from_.size() >= kMaxCount) {
    tooLarge_ = true;
    return;
  }
  next_.push_back(head_[from]);
  head_[from] = static_cast<uint32_t>(from_.size());
  from_.push_back(from);
  to_.push_back(to);
}

base::Result<Compact> Compact::Builder::Finish() && {
  if (tooLarge_) {
    return base::Fail(base::Errorf("lattice too large for its compact form: %d sites, %d neighbour entries",
                                   tags_.size(), from_.size()));
  }
  Compact c;
  const size_t n = tags_.size();
  c.sites_.assign(n + 1, Site{0, kVacant});
  // Counting sort of the entries by site, stable, so each list keeps the
  // order its entries were given in.
  for (uint32_t f : from_) ++c.sites_[f + 1].first;
  for (size_t i = 0; i < n; ++i) {
    c.sites_[i + 1].first += c.sites_[i].first;
    // The sentinel entry keeps its kVacant tag.
    c.sites_[i].tag = tags_[i];
  }
  c.neighbors_.resize(from_.size());
  std::vector<uint32_t> fill(n);
  for (size_t i = 0; i < n; ++i) fill[i] = c.sites_[i].first;
  for (size_t e = 0; e < from_.size(); ++e) c.neighbors_[fill[from_[e]]++] = to_[e];
  c.names_ = std::move(names_);
  return c;
}

base::Result<Compact> Compact::From(const Lattice& l) {
  Builder b;
  const std::vector<Node*> nodes = l.Nodes();
  for (const Node* n : nodes) {
    const axiom::Element* occ = n->OccupantView();
    if (occ != nullptr) {
      b.AddSite(occ->Type());
    } else {
      b.AddVacantSite();
    }
  }
  for (const Node* n : nodes) {
    for (const Node* m : n->Neighbors()) {
      // Sites are numbered by their order in Nodes() while entries use node IDs, so the two must
      // agree for the lists to land on the right sites.
      b.AddNeighbor(static_cast<uint32_t>(n->ID()), static_cast<uint32_t>(m->ID()));
    }
  }
  return std::move(b).Finish();
}

uint32_t Compact::FindTag(std::string_view tag) const {
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == tag) return static_cast<uint32_t>(i);
  }
  return kNoSuchTag;
}

}  // namespace quorvel::lattice
