// The detector: the chains a service judges with, loaded once.
//
// A chain is one lattice per detection pass, read from a model store
// (detect/load.h) and held in compact form (lattice/compact.h). The main
// chain always, and a manipulation chain when one is loaded; Detect judges a
// text with both through detect::JudgeText, on the calling thread, start to
// end: no thread or queue is made per call. When an evidence model is
// installed (scoring "evidence"), it decides the verdict's Human and
// Confidence from the same window of the text.
//
// Thread safety: after loading, a Detector is only read. Any number of threads
// may call Detect on one detector at once; the lattices' read path is
// lock-free and each call keeps its own state. Loading (NewDetector,
// LoadTrollLattices, LoadDetector) must finish before the first Detect.
#pragma once

#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "evidence/model.h"
#include "grammar/chain_walk.h"
#include "grammar/verdict.h"

namespace quorvel::detect {

class Detector {
 public:
  using Chain = grammar::CompactChain;

  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Loads the manipulation chain of `passes` lattices from the store at
  // `memoryDir`. The chain is installed only once every pass has loaded; on
  // error the detector is left as it was. A pass count below 1 is refused.
  base::Result<void> LoadTrollLattices(const std::string& memoryDir, int64_t passes);

  // Judges one text. `stop` is checked before each probed token: once it
  // fires the remaining tokens and passes are skipped and the verdict is
  // scored from what was walked.
  grammar::Verdict Detect(std::stop_token stop, std::string_view content) const;

  // Installs the evidence model that decides every later verdict; before the
  // first Detect only.
  void SetEvidence(std::shared_ptr<const evidence::Model> model) { evidence_ = std::move(model); }
  const evidence::Model* evidenceModel() const { return evidence_.get(); }

  int64_t passes() const { return static_cast<int64_t>(lattices_.size()); }
  int64_t trollPasses() const { return static_cast<int64_t>(trollLattices_.size()); }
  const Chain& lattices() const { return lattices_; }

  // A detector over chains that are already built (tests and benchmarks grow
  // lattices without a store); they are kept in compact form.
  static std::unique_ptr<Detector> FromChains(const grammar::LatticeChain& lattices,
                                              const grammar::LatticeChain& trollLattices, int64_t window);

 private:
  friend base::Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes,
                                                             int64_t window);
  explicit Detector(int64_t window) : window_(window) {}

  Chain lattices_;
  Chain trollLattices_;
  std::shared_ptr<const evidence::Model> evidence_;  // null: the chain decides
  int64_t window_;  // 0 or less: no limit
};

}  // namespace quorvel::detect
