/*
 * Turns texts into token streams and grows a chain of lattices from them. TextsRead decides how
 * many leading texts the parameters need, and generation 1 is grown from their tokens with the
 * natural-text grammar. Each later generation first rewrites those texts into classified probe
 * events walked through the previous lattice. Each spore after the first records the hash of the
 * one grown before it.
 */
#include "train/grow.h"

#include "enzyme/text.h"
#include "grammar/event.h"
#include "grammar/grammar.h"
#include "train/picks.h"
#include "train/progress.h"

namespace quorvel::train {
namespace {

// Texts are read until they hold this many times the tokens the lattice can
// take: sites refuse some elements and the stream of later generations must
// still fill them.
constexpr int64_t kStreamSlack = 6;

}  // namespace

Stream Tokenize(const std::vector<std::string>& texts) {
  Stream out;
  out.reserve(texts.size());
  enzyme::Text digest;
  for (const std::string& t : texts) out.push_back(digest.DigestAll(t, kWindow));
  return out;
}

size_t TextsRead(const Stream& tokens, const ChainParams& params) {
  // With 20000 sites and fill 0.05 the lattice takes 1000 tokens, so texts are read until they
  // hold 6000. Only whole texts are taken, so the last one may push past that.
  const auto want = static_cast<int64_t>(params.fill * static_cast<double>(params.sites)) * kStreamSlack;
  int64_t have = 0;
  size_t n = 0;
  while (n < tokens.size() && have < want) have += static_cast<int64_t>(tokens[n++].size());
  return n;
}

GrownChain GrowChain(const Stream& tokens, int64_t passes, const ChainParams& params, uint64_t seed,
                     Progress* progress) {
  const size_t n = TextsRead(tokens, params);
  Stream stream(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(n));
  GrownChain chain;
  for (const auto& t : stream) chain.threadedTokens += static_cast<int64_t>(t.size());
  const GenerationShape shape{params.sites, params.fill, params.spread, params.longBoost};
  std::string parent;
  for (int64_t gen = 1; gen <= passes; ++gen) {
    if (gen > 1) {
      // The next generation speaks what this chain made of the texts.
      SeededPicks picks(DeriveSeed(seed, "probe", gen));
      const lattice::Lattice& last = *chain.lattices.back();
      for (auto& text : stream) {
        std::vector<probe::Event> events = ProbeSeeded(last, text, params.growSteps, picks);
        // Each event replaces the token at its position, so the next generation is grown from
        // these tags. Only the local copy changes, never the caller's tokens.
        for (size_t i = 0; i < events.size(); ++i) text[i] = grammar::ClassifyEvent(events[i]);
        if (progress != nullptr) progress->Add(0, static_cast<int64_t>(text.size()));
      }
    }
    const grammar::Grammar& g = gen == 1 ? grammar::NaturalText() : grammar::BondEvent();
    Grown grown = GrowGeneration(stream, g, shape, seed, gen);
    grown.spore.ParentHash = parent;
    parent = grown.spore.Hash();
    chain.lattices.push_back(std::move(grown.lattice));
    chain.spores.push_back(std::move(grown.spore));
  }
  if (progress != nullptr) progress->Add(static_cast<int64_t>(n), 0);
  return chain;
}

}  // namespace quorvel::train
