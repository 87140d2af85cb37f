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
  grammar::Verdict v = JudgeText(stop, lattices_, &trollLattices_, content, window_);
  // A walk cut short by the stop signal keeps the chain's verdict: the
  // evidence would judge a text the walk did not finish.
  if (evidence_ && !stop.stop_requested() && v.Label != "no data") {
    evidence::Decide(v, evidence_->Score(content, window_));
  }
  return v;
}

}  // namespace quorvel::detect
