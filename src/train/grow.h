// Growing a whole chain: generation 1 from the corpus's tokens (NaturalText),
// generation p from the probe events of the same texts walked through the
// chain grown so far, reclassified into ".hit"/".miss" tags (BondEvent).
//
// Thread safety: plain functions; the chain returned belongs to the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spore/spore.h"
#include "train/chain_run.h"
#include "train/thread.h"

namespace quorvel::train {

class Progress;

// The free parameters of a chain.
struct ChainParams {
  int64_t sites = 0;      // sites per lattice
  double fill = 1;        // share of sites occupied
  int64_t growSteps = kProbeSteps;  // probe depth for the events that later generations are grown from
  double spread = 1;      // sites per tag grow as count^spread (see GenerationShape)
  double longBoost = 1;   // weight of long-word tags (see GenerationShape)
};

struct GrownChain {
  Chain lattices;
  std::vector<spore::Spore> spores;  // one per lattice, each naming its parent's hash
  int64_t threadedTokens = 0;        // tokens of the corpus that generation 1 was threaded from
};

// The tokens of each text as the detector sees them (at most the window).
Stream Tokenize(const std::vector<std::string>& texts);

// Grows `passes` generations from `tokens` (texts in the order given; only as
// many as the lattices can hold, with room for skips, are read). `progress`,
// when set, is told about each text walked.
GrownChain GrowChain(const Stream& tokens, int64_t passes, const ChainParams& params, uint64_t seed,
                     Progress* progress = nullptr);

// How many leading texts of `tokens` GrowChain reads for these parameters.
size_t TextsRead(const Stream& tokens, const ChainParams& params);

}  // namespace quorvel::train
