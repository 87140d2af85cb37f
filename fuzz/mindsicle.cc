// Mindsicle documents from a store are outside input: decoding must refuse or
// accept any bytes without crashing, and what it accepts must survive the
// round trip the model tool makes of it. The properties checked:
// - decode, thaw, freeze, write, decode again: the second decode succeeds and
//   gives back the frozen document (writing it again gives the same bytes);
// - thawing that document gives the same nodes (tags, occupant, candidates,
//   state) and the same edges as the first thaw;
// - the compact form thawed straight from the records is the compact form of
//   the thawed lattice: the same occupant tags and neighbour lists, in order.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"
#include "mindsicle/mindsicle.h"

namespace {

using namespace quorvel;

// The frozen records with each neighbour list sorted: thawing connects edges
// in record order, so the order within a list may change from one thaw to
// the next while the set of edges stays the same.
std::string canonicalJson(mindsicle::Mindsicle m) {
  if (m.Nodes) {
    for (mindsicle::NodeRecord& r : *m.Nodes) {
      if (r.Neighbors) std::sort(r.Neighbors->begin(), r.Neighbors->end());
    }
  }
  std::string out;
  auto ok = m.AppendJson(out, false);
  FUZZ_CHECK(ok, "a frozen document encodes");
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = mindsicle::Decode(text);
  if (!decoded) return 0;

  auto first = decoded->Thaw(factory);
  {
    auto direct = decoded->ThawCompact();
    auto fromLattice = lattice::Compact::From(*first);
    FUZZ_CHECK(direct && fromLattice, "a decoded document has a compact form");
    FUZZ_CHECK(direct->Size() == fromLattice->Size(), "compact forms: same site count");
    for (uint32_t i = 0; i < direct->Size(); ++i) {
      auto a = direct->Neighbors(i), b = fromLattice->Neighbors(i);
      FUZZ_CHECK(std::equal(a.begin(), a.end(), b.begin(), b.end()), "compact forms: same neighbour lists");
      const uint32_t ta = direct->TagOf(i), tb = fromLattice->TagOf(i);
      FUZZ_CHECK((ta == lattice::Compact::kVacant) == (tb == lattice::Compact::kVacant), "compact forms: same vacancy");
      FUZZ_CHECK(ta == lattice::Compact::kVacant || direct->TagName(ta) == fromLattice->TagName(tb),
                 "compact forms: same occupant tags");
    }
  }
  mindsicle::Mindsicle frozen = mindsicle::Freeze(*first, decoded->Spore, decoded->FrozenAt);
  std::string written;
  if (!frozen.AppendJson(written, true)) return 0;  // a time the format cannot hold

  auto again = mindsicle::Decode(written);
  FUZZ_CHECK(again, "a written document decodes");
  std::string rewritten;
  FUZZ_CHECK(again->AppendJson(rewritten, true), "a decoded document encodes");
  FUZZ_CHECK(rewritten == written, "decode then write gives the same bytes");

  auto second = again->Thaw(factory);
  FUZZ_CHECK(second->Size() == first->Size(), "same node count");
  mindsicle::Mindsicle refrozen = mindsicle::Freeze(*second, again->Spore, again->FrozenAt);
  FUZZ_CHECK(canonicalJson(std::move(refrozen)) == canonicalJson(std::move(frozen)), "same nodes and edges");
  return 0;
}
