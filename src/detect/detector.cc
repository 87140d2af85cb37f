#include "detect/detector.h"

#include "detect/judge.h"

namespace quorvel::detect {

std::unique_ptr<Detector> Detector::FromChains(const grammar::LatticeChain& lattices,
                                               const grammar::LatticeChain& trollLattices, int64_t window) {
  std::unique_ptr<Detector> d(new Detector(window));
  // Built chains are far below the compact form's 32-bit limits.
  d->lattices_ = grammar::CompactChainOf(lattices).value();
  d->trollLattices_ = grammar::CompactChainOf(trollLattices).value();
  return d;
}

grammar::Verdict Detector::Detect(std::stop_token stop, std::string_view content) const {
  return JudgeText(stop, lattices_, &trollLattices_, content, window_);
}

}  // namespace quorvel::detect
