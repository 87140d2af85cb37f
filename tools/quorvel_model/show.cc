#include "base/format.h"
#include "evidence/document.h"
#include "lattice/lattice.h"
#include "mindsicle/mindsicle.h"
#include "quorvel_model/commands.h"

namespace quorvel::tools {
namespace {

std::string describeHealth(const lattice::Health& h) {
  return base::Format(
      "health: nodes=%d occupied=%d vacant=%d avg_lock_in=%s max_lock_in=%s ambiguous=%d occupancy=%s "
      "accretion_ready=%d dissolve_soft=%d\n",
      h.NodeCount, h.Occupied, h.Vacant, h.AvgLockIn.String(), h.MaxLockIn.String(), h.Ambiguous,
      h.OccupancyRate.String(), h.AccretionReady, h.DissolveSoft);
}

}  // namespace

// show DIR [GEN...]: per generation, the document's size, its node and edge
// counts, the spore's summary and the thawed lattice's health. The store is
// opened read-only, as the detector opens it: showing creates, locks and
// rewrites nothing, and a path without a store is an error.
namespace {

// `text`'s lines, each indented by two spaces.
std::string indented(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t nl = text.find('\n', i);
    if (nl == std::string::npos) nl = text.size();
    out += "  " + text.substr(i, nl - i) + "\n";
    i = nl + 1;
  }
  return out;
}

}  // namespace

Output Show(Args args) {
  if (args.empty()) return base::Fail(base::Error::New("usage: show DIR [GEN...]"));
  std::vector<uint32_t> gens;
  for (std::string_view a : args.subspan(1)) {
    auto g = ParseGeneration(a);
    if (!g) return base::Fail(g.error());
    gens.push_back(*g);
  }
  auto db = memory::DB::OpenReadOnly(std::string(args[0]));
  if (!db) return base::Fail(base::Errorf("open memory: %w", db.error()));
  if (gens.empty()) {
    auto all = db->Generations();
    if (!all) return base::Fail(base::Errorf("list generations: %w", all.error()));
    gens = std::move(*all);
    if (gens.empty()) return base::Fail(base::Errorf("%s holds no generations", std::string(args[0])));
  }
  const axiom::ConstraintFactory factory = VocabularyFactory();
  std::string out;
  // How the chain was made, when the store says so (stores grown from a
  // recipe carry the recipe and the search's figures).
  if (auto prov = db->LoadProvenance()) {
    out += "provenance:\n" + indented(*prov);
  } else if (!prov.error().Is(memory::NotFound())) {
    return base::Fail(base::Errorf("load provenance: %w", prov.error()));
  }
  // The evidence model, when the store has one: its size and how it was made.
  if (auto doc = db->LoadEvidence(evidence::kMaxDocumentBytes)) {
    auto model = evidence::DecodeModel(*doc);
    if (!model) return base::Fail(base::Errorf("load evidence model: %w", model.error()));
    std::string groups;
    for (std::string_view g : evidence::GroupNames(model->groups)) groups += (groups.empty() ? "" : "+") + std::string(g);
    out += base::Format("evidence model: %d bytes, %d of %d weights set, features %s\n", doc->size(), model->StoredWeights(),
                        model->weights.size(), groups);
    out += indented(model->provenance);
  } else if (!doc.error().Is(memory::NotFound())) {
    return base::Fail(base::Errorf("load evidence model: %w", doc.error()));
  }
  for (uint32_t gen : gens) {
    auto doc = db->LoadMindsicle(gen);
    if (!doc) return base::Fail(base::Errorf("load mindsicle gen %d: %w", gen, doc.error()));
    auto m = mindsicle::Decode(*doc);
    if (!m) return base::Fail(base::Errorf("decode mindsicle gen %d: %w", gen, m.error()));
    auto lat = m->Thaw(factory);
    size_t ends = 0;
    for (const lattice::Node* n : lat->Nodes()) ends += n->Neighbors().size();
    const size_t records = m->Nodes ? m->Nodes->size() : 0;
    out += base::Format("generation %d: %d bytes, %d nodes, %d edges\n", gen, doc->size(), records, ends / 2);
    if (m->Spore) {
      out += m->Spore->String();
    } else {
      out += "spore: none\n";
    }
    out += describeHealth(lat->Health());
  }
  if (auto r = db->Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  return out;
}

}  // namespace quorvel::tools
