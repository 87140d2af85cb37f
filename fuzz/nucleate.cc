// Nucleation from a decoded spore: the type signature's tags and counts come
// from the document, the site budget from its "total_nodes" (kept between -1
// and 512 so one input stays fast). For any spore: no crash, at most the
// budget in nodes, one constraint per node, and both nucleations give the
// same lattice when repeated (the grammar one with the same seed).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "lattice/lattice.h"
#include "spore/spore.h"

namespace {

using namespace quorvel;

// Each node's neighbour IDs in order: the shape two nucleations must share.
std::vector<std::vector<lattice::NodeID>> shape(const lattice::Lattice& l) {
  std::vector<std::vector<lattice::NodeID>> out;
  for (const lattice::Node* n : l.Nodes()) {
    auto& ids = out.emplace_back();
    for (const lattice::Node* x : n->Neighbors()) ids.push_back(x->ID());
  }
  return out;
}

void checkSites(const lattice::Lattice& l, int64_t budget) {
  FUZZ_CHECK(static_cast<int64_t>(l.Size()) <= std::max<int64_t>(budget, 0), "at most the budget in nodes");
  for (const lattice::Node* n : l.Nodes()) FUZZ_CHECK(n->Constraints().size() == 1, "one constraint per site");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  auto sp = spore::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!sp) return 0;
  const int64_t budget = std::clamp<int64_t>(sp->TotalNodes, -1, 512);

  auto even = sp->Nucleate(budget, factory);
  checkSites(*even, budget);
  FUZZ_CHECK(shape(*sp->Nucleate(budget, factory)) == shape(*even), "Nucleate is deterministic");

  const spore::NeighborRule rule = [](std::string_view a, std::string_view b) {
    return grammar::NaturalText().CanNeighbor(a, b);
  };
  spore::ChaCha8Rand::Seed seed{};
  std::copy_n(sp->DissolutionNoise.begin(), std::min(seed.size(), sp->DissolutionNoise.size()), seed.begin());
  auto seeded = sp->NucleateGrammar(budget, rule, seed, factory);
  checkSites(*seeded, budget);
  FUZZ_CHECK(shape(*sp->NucleateGrammar(budget, rule, seed, factory)) == shape(*seeded),
             "NucleateGrammar is deterministic for one seed");
  FUZZ_CHECK(seeded->Size() == even->Size(), "both nucleations allocate the same sites");
  return 0;
}
