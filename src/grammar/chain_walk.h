// One chain walk, shared by the detector and the model tool: a token list
// walked through a chain of lattices pass by pass (pass 1 with the tokens,
// each later pass with the previous pass's events reclassified as
// ".hit"/".miss"), every random pick drawn from the caller's source.
//
// The walk runs on the compact form of each lattice. A chain's whole tag
// vocabulary is small (each token class, and each with ".hit" and ".miss"),
// so an element is one byte, its code; each pass knows its lattice's id for
// every code, and the walk keeps no element, event or string per token: only
// the codes of the current pass and the counts that scoring needs.
//
// Thread safety: a CompactChain is immutable once made and may be walked by
// any number of threads at once; each call uses its own picks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "enzyme/text.h"
#include "grammar/verdict.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"
#include "probe/compact_probe.h"
#include "probe/text_picks.h"

namespace quorvel::grammar {

using LatticeChain = std::vector<std::unique_ptr<lattice::Lattice>>;

// The detector's probe depth.
inline constexpr int64_t kProbeSteps = 3;

// A tag of the chain's vocabulary: base * 3 + kind, where base is the token
// class and kind 0 is the token itself, 1 its ".hit" and 2 its ".miss".
using TagCode = uint8_t;
inline constexpr size_t kTagCodes = enzyme::kTokenClasses * 3;

// The code of a token of class `c`.
inline TagCode TokenCode(enzyme::TokenClass c) { return static_cast<TagCode>(static_cast<size_t>(c) * 3); }
// The code of the event made from an element of code `code`: its base with
// ".hit" when found, ".miss" otherwise.
inline TagCode EventCode(TagCode code, bool found) { return static_cast<TagCode>(code / 3 * 3 + (found ? 1 : 2)); }
// The token class an element of code `code` was made from.
inline enzyme::TokenClass BaseOf(TagCode code) { return static_cast<enzyme::TokenClass>(code / 3); }
// The tag text of a code: "w4", "w4.hit", "w4.miss".
std::string TagName(TagCode code);

// One pass of a chain: a lattice's compact form and its id for every code.
class ChainPass {
 public:
  explicit ChainPass(lattice::Compact l);
  const lattice::Compact& Lattice() const { return l_; }
  uint32_t Want(TagCode code) const { return want_[code]; }

 private:
  lattice::Compact l_;
  std::array<uint32_t, kTagCodes> want_{};
};

using CompactChain = std::vector<ChainPass>;

// The compact form of every lattice of `chain`, in order.
base::Result<CompactChain> CompactChainOf(const LatticeChain& chain);

// The tally of every pass of `chain` over the tokens of classes `tokens` (see
// enzyme::Text::Classes). `stop` is checked before
// each probed element: once it fires, the remaining elements and passes get
// no events.
ChainTally WalkChain(std::stop_token stop, const CompactChain& chain, std::span<const enzyme::TokenClass> tokens,
                     int64_t maxSteps, probe::TextPicks& picks);

// One probed element of a traced walk: its pass (0 = pass 1), its position in
// the pass, the code of the element probed and the probe's event.
struct WalkStep {
  size_t Pass = 0;
  size_t Index = 0;
  TagCode Code = 0;
  probe::CompactEvent Event;
};

// WalkChain, reporting every probed element to `trace` as it goes (for tests
// and tools that look inside a walk).
ChainTally WalkChainTraced(std::stop_token stop, const CompactChain& chain, std::span<const enzyme::TokenClass> tokens,
                           int64_t maxSteps, probe::TextPicks& picks, const std::function<void(const WalkStep&)>& trace);

}  // namespace quorvel::grammar
