#include <algorithm>

#include "spore/spore.h"

namespace quorvel::spore {
namespace {

// One tag's sites, in creation order.
struct group {
  std::string tag;
  std::vector<lattice::Node*> nodes;
};

// Site allocation and rings, shared by both nucleations.
std::vector<group> allocate(const Spore& s, lattice::Lattice& lat, int64_t targetSize,
                            const axiom::ConstraintFactory& constraintFactory) {
  std::vector<group> groups;
  if (targetSize <= 0 || !s.TypeSignature || s.TypeSignature->empty()) return groups;
  uint64_t sum = 0;  // wraps like the counts' own arithmetic would
  for (const TagCount& tc : *s.TypeSignature) sum += static_cast<uint64_t>(tc.Count);
  const auto totalConstraints = static_cast<int64_t>(sum);
  // Each tag's share is count/totalConstraints; without a positive total
  // there is no share to take, so nothing is grown.
  if (totalConstraints <= 0) return groups;

  int64_t allocated = 0;
  for (const std::string& tag : sortedTagCountTags(s.TypeSignature)) {
    const int64_t count = tagCountValue(s.TypeSignature, tag);
    int64_t n = ratio::New(count, totalConstraints).ScaleInt(targetSize);
    if (n <= 0) n = 1;
    // allocated never exceeds targetSize, so the room left is computed
    // without overflow; "allocated + n" would wrap for a share near the
    // int64 limit (a type signature whose counts cancel out) and let n pass.
    if (n > targetSize - allocated) n = targetSize - allocated;
    if (n <= 0) continue;
    group g{tag, {}};
    g.nodes.reserve(n);
    for (int64_t i = 0; i < n; ++i) {
      lattice::Node* node = lat.AddNode({constraintFactory(tag)});
      node->SetEnergy(true);
      g.nodes.push_back(node);
    }
    groups.push_back(std::move(g));
    allocated += n;
  }

  for (const group& g : groups) {
    const size_t m = g.nodes.size();
    for (size_t i = 0; i < m; ++i) lattice::Lattice::Connect(g.nodes[i], g.nodes[(i + 1) % m]);
  }
  return groups;
}

// A uniform draw from [0, n), n > 0, using at least one output: a mask for
// powers of two, otherwise the high half of a 128-bit product with the
// biased low range rejected.
uint64_t draw(ChaCha8Rand& rng, uint64_t n) {
  uint64_t x = rng.Uint64();
  if ((n & (n - 1)) == 0) return x & (n - 1);
  unsigned __int128 p = static_cast<unsigned __int128>(x) * n;
  auto lo = static_cast<uint64_t>(p);
  if (lo < n) {
    const uint64_t t = (0 - n) % n;
    while (lo < t) {
      p = static_cast<unsigned __int128>(rng.Uint64()) * n;
      lo = static_cast<uint64_t>(p);
    }
  }
  return static_cast<uint64_t>(p >> 64);
}

}  // namespace

std::unique_ptr<lattice::Lattice> Spore::Nucleate(int64_t targetSize,
                                                  const axiom::ConstraintFactory& constraintFactory) const {
  auto lat = lattice::New();
  std::vector<group> groups = allocate(*this, *lat, targetSize, constraintFactory);
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = i + 1; j < groups.size(); ++j) {
      const size_t c = std::min(groups[i].nodes.size(), groups[j].nodes.size());
      const size_t step = std::max<size_t>(1, c / 3);
      for (size_t k = 0; k < c; k += step) lattice::Lattice::Connect(groups[i].nodes[k], groups[j].nodes[k]);
    }
  }
  return lat;
}

std::unique_ptr<lattice::Lattice> Spore::NucleateGrammar(int64_t targetSize, const NeighborRule& canNeighbor,
                                                         const ChaCha8Rand::Seed& instanceSeed,
                                                         const axiom::ConstraintFactory& constraintFactory) const {
  auto lat = lattice::New();
  std::vector<group> groups = allocate(*this, *lat, targetSize, constraintFactory);
  ChaCha8Rand rng(instanceSeed);
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = i + 1; j < groups.size(); ++j) {
      const group& gi = groups[i];
      const group& gj = groups[j];
      if (!canNeighbor(gi.tag, gj.tag) && !canNeighbor(gj.tag, gi.tag)) continue;
      const size_t bridges = std::max<size_t>(1, std::min(gi.nodes.size(), gj.nodes.size()) / 3);
      for (size_t k = 0; k < bridges; ++k) {
        const uint64_t a = draw(rng, gi.nodes.size());
        const uint64_t b = draw(rng, gj.nodes.size());
        lattice::Lattice::Connect(gi.nodes[a], gj.nodes[b]);
      }
    }
  }
  return lat;
}

}  // namespace quorvel::spore
