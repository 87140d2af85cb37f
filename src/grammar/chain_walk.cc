#include "grammar/chain_walk.h"

#include "grammar/event.h"
#include "grammar/grammar.h"

namespace quorvel::grammar {
namespace {

// Event tags are built from the token class names; the grammars and the
// digest must name the classes alike.
constexpr bool sameClassNames() {
  for (size_t i = 0; i < std::size(baseTags); ++i) {
    if (baseTags[i] != enzyme::tokenClassNames[i]) return false;
  }
  return true;
}
static_assert(sameClassNames(), "grammar and digest name the token classes differently");

}  // namespace

std::string TagName(TagCode code) {
  std::string name(enzyme::TokenClassName(BaseOf(code)));
  if (code % 3 == 1) name += ".hit";
  if (code % 3 == 2) name += ".miss";
  return name;
}

ChainPass::ChainPass(lattice::Compact l) : l_(std::move(l)) {
  for (size_t c = 0; c < kTagCodes; ++c) want_[c] = l_.FindTag(TagName(static_cast<TagCode>(c)));
}

base::Result<CompactChain> CompactChainOf(const LatticeChain& chain) {
  CompactChain out;
  out.reserve(chain.size());
  for (const auto& l : chain) {
    auto c = lattice::Compact::From(*l);
    if (!c) return base::Fail(c.error());
    out.emplace_back(std::move(*c));
  }
  return out;
}

namespace {

// The walk; `trace` is called for every probed element (a no-op for the
// plain walk, so that one compiles to the bare loop).
template <class Trace>
ChainTally walk(std::stop_token stop, const CompactChain& chain, std::span<const enzyme::TokenClass> tokens,
                int64_t maxSteps, probe::TextPicks& picks, Trace&& trace) {
  // The stamps of the breadth-first searches, as large as the largest
  // lattice walked on this thread, are kept from call to call.
  thread_local probe::CompactScratch scratch;
  ChainTally t;
  t.Passes.resize(chain.size());
  std::vector<TagCode> codes(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) codes[i] = TokenCode(tokens[i]);
  // A pass probes the events the previous pass delivered: all of them, or
  // fewer once `stop` has fired.
  size_t n = codes.size();
  for (size_t p = 0; p < chain.size(); ++p) {
    const ChainPass& pass = chain[p];
    const bool last = p + 1 == chain.size();
    probe::CompactProbe<probe::TextPicks> probe(pass.Lattice(), maxSteps, picks, scratch);
    PassCounts& counts = t.Passes[p];
    size_t probed = 0;
    for (; probed < n; ++probed) {
      if (stop.stop_requested()) break;
      const TagCode code = codes[probed];
      const probe::CompactEvent ev = probe.Next(pass.Want(code));
      trace(WalkStep{p, probed, code, ev});
      if (ev.Found) {
        ++counts.Bonded;
        if (last) {
          ++t.Found;
          t.FoundSteps += ev.Steps;
        }
      } else {
        ++counts.Expired;
        if (last) {
          ++t.Missed;
          const enzyme::TokenClass base = BaseOf(code);
          if (base == enzyme::TokenClass::W4 || base == enzyme::TokenClass::W5) ++t.LongMissed;
        }
      }
      codes[probed] = EventCode(code, ev.Found);
    }
    counts.Total = static_cast<int64_t>(probed);
    n = probed;
  }
  return t;
}

}  // namespace

ChainTally WalkChain(std::stop_token stop, const CompactChain& chain, std::span<const enzyme::TokenClass> tokens,
                     int64_t maxSteps, probe::TextPicks& picks) {
  return walk(stop, chain, tokens, maxSteps, picks, [](const WalkStep&) {});
}

ChainTally WalkChainTraced(std::stop_token stop, const CompactChain& chain, std::span<const enzyme::TokenClass> tokens,
                           int64_t maxSteps, probe::TextPicks& picks, const std::function<void(const WalkStep&)>& trace) {
  return walk(stop, chain, tokens, maxSteps, picks, trace);
}

}  // namespace quorvel::grammar
