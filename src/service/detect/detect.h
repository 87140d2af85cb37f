// The detector: the trained lattice chains, and the judging of one text.
//
// A chain is one lattice per detection pass, read from a model store: pass 1
// from generation 1 (the word mindsicle, sites under the NaturalText grammar),
// pass p from generation p (an event mindsicle, sites under BondEvent). The
// main chain is loaded by NewDetector; a manipulation chain may be added by
// LoadTrollLattices before any worker starts.
//
// Detect digests the text, keeps the first `window` tokens, walks them through
// every pass of the main chain, held in compact form (lattice/compact.h) (every random pick of the probe drawn from a
// generator seeded by the text's SHA-256, so a text always gets the same
// verdict from the same chain) (pass 1 with the tokens, each later pass with
// the previous pass's events reclassified as ".hit"/".miss" tags) and scores
// the last pass; the manipulation chain, when loaded, walks the same tokens
// and adds its score. Everything runs on the calling thread, start to end: no
// thread or queue is made per call.
//
// Thread safety: after loading, a Detector is only read. Any number of threads
// may call Detect on one detector at once; the lattices' read path is
// lock-free and each call keeps its own state. Loading (NewDetector,
// LoadTrollLattices) must finish before the first Detect.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "base/error.h"
#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "grammar/verdict.h"
#include "probe/seqprobe.h"
#include "probe/text_picks.h"

namespace quorvel::service {

class Detector {
 public:
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Loads the manipulation chain of `passes` lattices from the store at
  // `memoryDir`. The chain is installed only once every pass has loaded; on
  // error the detector is left as it was. A pass count below 1 is refused.
  base::Result<void> LoadTrollLattices(const std::string& memoryDir, int64_t passes);

  // Judges one text. `stop` is checked before each probed element: once it
  // fires the remaining elements and passes are skipped and the verdict is
  // scored from the events collected so far.
  grammar::Verdict Detect(std::stop_token stop, std::string_view content) const;

  int64_t passes() const { return static_cast<int64_t>(lattices_.size()); }
  int64_t trollPasses() const { return static_cast<int64_t>(trollLattices_.size()); }
  int64_t window() const { return window_; }
  const auto& lattices() const { return lattices_; }

  using Chain = grammar::CompactChain;
  // A detector over chains that are already built (tests and benchmarks grow
  // lattices without a store); they are kept in compact form.
  static std::unique_ptr<Detector> FromChains(const grammar::LatticeChain& lattices,
                                              const grammar::LatticeChain& trollLattices, int64_t window);

  // The per-pass tally of `tokens` walked through `lattices`, every random
  // pick drawn from `picks`.
  grammar::ChainTally runChain(std::stop_token stop, const Chain& lattices,
                               std::span<const enzyme::TokenClass> tokens, probe::TextPicks& picks) const;

 private:
  friend base::Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes,
                                                             int64_t window);
  explicit Detector(int64_t window);

  Chain lattices_;
  Chain trollLattices_;
  int64_t window_;  // 0 or less: no limit
  probe::Config probeCfg_;
};

// Opens the store at `memoryDir` and loads the main chain of `passes`
// lattices. Errors: "open memory: ...", "load word mindsicle: ...",
// "unmarshal word mindsicle: ...", "load event mindsicle gen N: ...",
// "unmarshal event mindsicle gen N: ..."; a pass count below 1 is refused.
base::Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes, int64_t window);

// Start-up steps for the detector, with their log lines: loads the main chain
// and, when `trollMemory` is not empty, the manipulation chain. A loading
// error is fatal ("init detector: ...", "init troll detector: ...": the
// process ends with status 1).
std::unique_ptr<Detector> LoadDetectorForStartup(const std::string& memory, int64_t passes, int64_t window,
                                                 const std::string& trollMemory, int64_t trollPasses);

}  // namespace quorvel::service
