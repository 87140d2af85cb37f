#include "train/thread.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>

#include "grammar/constraint.h"
#include "grammar/event.h"
#include "train/picks.h"

namespace quorvel::train {
namespace {

// Breadth-first search from a site reaches at most this many sites: enough to
// find a vacant site of a tag a few edges away, and bounded so that a crowded
// neighbourhood costs no more than a draw.
constexpr size_t kSearchLimit = 64;
// Draws among a tag's vacant sites before the element is skipped (a site may
// refuse an element whose neighbours its grammar forbids).
constexpr int kDrawTries = 4;

// The vacant sites of each tag, with swap-removal.
class Vacancies {
 public:
  explicit Vacancies(const lattice::Lattice& lat) : pos_(lat.Size(), 0) {
    for (lattice::Node* n : lat.Nodes()) {
      auto cs = n->Constraints();
      if (cs.empty()) continue;
      auto& list = byTag_[std::string(cs.front()->Tag())];
      pos_[n->ID()] = list.size();
      list.push_back(n);
    }
  }
  std::vector<lattice::Node*>* of(std::string_view tag) {
    auto it = byTag_.find(std::string(tag));
    return it == byTag_.end() ? nullptr : &it->second;
  }
  void remove(lattice::Node* n, std::string_view tag) {
    auto* list = of(tag);
    size_t i = pos_[n->ID()];
    lattice::Node* last = list->back();
    (*list)[i] = last;
    pos_[last->ID()] = i;
    list->pop_back();
  }

 private:
  std::unordered_map<std::string, std::vector<lattice::Node*>> byTag_;
  std::vector<size_t> pos_;
};

bool siteOf(const lattice::Node* n, std::string_view tag) {
  if (n->Occupied()) return false;
  auto cs = n->Constraints();
  return !cs.empty() && cs.front()->Tag() == tag;
}

bool adjacent(const lattice::Node* a, const lattice::Node* b) {
  auto nb = a->Neighbors();
  return std::find(nb.begin(), nb.end(), b) != nb.end();
}

// Bonds `e` to `site` joined to `prev`; the edge is taken back when the site
// refuses, so a refusal leaves the lattice as it was.
bool bondAfter(lattice::Node* prev, lattice::Node* site, const axiom::ElementPtr& e) {
  bool linked = prev != nullptr && prev != site && !adjacent(prev, site);
  if (linked) lattice::Lattice::Connect(prev, site);
  if (site->Bond(e)) return true;
  if (linked) lattice::Lattice::Disconnect(prev, site);
  return false;
}

// The first vacant site of `tag` breadth-first from `from` that takes `e`.
lattice::Node* placeNear(lattice::Node* from, const axiom::ElementPtr& e, std::string_view tag,
                         std::vector<lattice::Node*>& seen) {
  seen.clear();
  seen.push_back(from);
  for (size_t i = 0; i < seen.size(); ++i) {
    lattice::Node* n = seen[i];
    if (i > 0 && siteOf(n, tag) && bondAfter(from, n, e)) return n;
    for (lattice::Node* nb : n->Neighbors()) {
      if (seen.size() >= kSearchLimit) break;
      if (std::find(seen.begin(), seen.end(), nb) == seen.end()) seen.push_back(nb);
    }
  }
  return nullptr;
}

lattice::Node* placeDrawn(lattice::Node* prev, const axiom::ElementPtr& e, std::vector<lattice::Node*>* vacant,
                          SeededPicks& picks) {
  if (vacant == nullptr) return nullptr;
  for (int t = 0; t < kDrawTries && !vacant->empty(); ++t) {
    lattice::Node* n = (*vacant)[picks.Below(vacant->size())];
    if (bondAfter(prev, n, e)) return n;
  }
  return nullptr;
}

}  // namespace

std::vector<spore::TagCount> TagCounts(const Stream& stream) {
  std::map<std::string, int64_t, std::less<>> counts;
  for (const auto& text : stream) {
    for (const auto& e : text) ++counts[std::string(e->Type())];
  }
  std::vector<spore::TagCount> out;
  for (auto& [tag, n] : counts) out.push_back({tag, n});
  return out;
}

std::vector<spore::TagCount> SiteWeights(const std::vector<spore::TagCount>& counts, double spread,
                                         double longBoost) {
  if (spread == 1 && longBoost == 1) return counts;
  auto weight = [&](const spore::TagCount& c) {
    return std::pow(static_cast<double>(c.Count), spread) * (grammar::IsLongWordTag(c.Tag) ? longBoost : 1);
  };
  double total = 0, weighted = 0;
  for (const auto& c : counts) {
    total += static_cast<double>(c.Count);
    weighted += weight(c);
  }
  std::vector<spore::TagCount> out;
  for (const auto& c : counts) {
    double w = weight(c) / weighted * total;
    out.push_back({c.Tag, std::max<int64_t>(1, std::llround(w))});
  }
  return out;
}

spore::Spore Describe(const lattice::Lattice& lat, int64_t generation) {
  std::map<std::string, int64_t, std::less<>> sites, degree, occupants;
  int64_t occupied = 0;
  for (const lattice::Node* n : lat.Nodes()) {
    auto cs = n->Constraints();
    if (!cs.empty()) {
      std::string tag(cs.front()->Tag());
      ++sites[tag];
      degree[tag] += static_cast<int64_t>(n->Neighbors().size());
    }
    if (const axiom::Element* occ = n->OccupantView()) {
      ++occupied;
      ++occupants[std::string(occ->Type())];
    }
  }
  spore::Spore sp;
  auto& sig = sp.TypeSignature.emplace();
  auto& conn = sp.Connectivity.emplace();
  for (auto& [tag, n] : sites) {
    sig.push_back({tag, n});
    conn.push_back({tag, ratio::New(degree[tag], n)});
  }
  auto& types = sp.ElementTypes.emplace();
  for (auto& [tag, n] : occupants) types.push_back({tag, n});
  sp.Occupied = occupied;
  sp.TotalNodes = static_cast<int64_t>(lat.Size());
  sp.Generation = generation;
  return sp;
}

Grown GrowGeneration(const Stream& stream, const grammar::Grammar& grammar, const GenerationShape& shape,
                     uint64_t seed, int64_t generation) {
  spore::Spore shapeSpore;
  shapeSpore.TypeSignature = SiteWeights(TagCounts(stream), shape.spread, shape.longBoost);
  const spore::NeighborRule rule = [&grammar](std::string_view a, std::string_view b) {
    return grammar.CanNeighbor(a, b);
  };
  Grown g;
  g.lattice = shapeSpore.NucleateGrammar(shape.sites, rule, DeriveSeed(seed, "nucleate", generation),
                                          grammar::ConstraintFactoryFor(grammar));
  lattice::Lattice& lat = *g.lattice;

  SeededPicks picks(DeriveSeed(seed, "thread", generation));
  Vacancies vacancies(lat);
  const auto budget = static_cast<int64_t>(shape.fill * static_cast<double>(lat.Size()));
  int64_t occupied = 0;
  std::vector<lattice::Node*> seen;
  seen.reserve(kSearchLimit);
  for (const auto& text : stream) {
    if (occupied >= budget) break;
    lattice::Node* prev = nullptr;
    for (const axiom::ElementPtr& e : text) {
      if (occupied >= budget) break;
      std::string_view tag = e->Type();
      auto* vacant = vacancies.of(tag);
      lattice::Node* site = nullptr;
      if (vacant != nullptr && !vacant->empty()) {
        if (prev != nullptr) site = placeNear(prev, e, tag, seen);
        if (site == nullptr) site = placeDrawn(prev, e, vacant, picks);
      }
      if (site != nullptr) {
        vacancies.remove(site, tag);
        ++occupied;
      }
      // A skipped element breaks the thread: the next one starts afresh
      // rather than being joined to a site it never followed.
      prev = site;
    }
  }
  g.spore = Describe(lat, generation);
  return g;
}

}  // namespace quorvel::train
