// Growing one lattice of a chain from a stream of elements.
//
// The stream is a list of texts, each a list of elements (tokens for the
// first generation, reclassified probe events for later ones). The lattice's
// shape comes from the stream: every tag gets sites in proportion to how
// often it occurs, nucleated under the grammar's neighbour rule from a seeded
// generator (rings of same-tag sites, seeded bridges between tags that may
// neighbour each other). The stream is then threaded through it, text by
// text: each element is bonded to a vacant site of its tag as close as
// possible to the site of the element before it (breadth-first from there;
// a seeded draw among the tag's vacant sites when nothing is near or at the
// start of a text), and the two sites are joined by an edge. So the lattice
// remembers which tags followed which, and a probe walking a similar text
// finds its next token near the previous one. Threading stops when the
// requested share of sites is occupied or the stream ends.
//
// Thread safety: the result is a new lattice owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "axiom/axiom.h"
#include "grammar/grammar.h"
#include "lattice/lattice.h"
#include "spore/spore.h"

namespace quorvel::train {

using Stream = std::vector<std::vector<axiom::ElementPtr>>;

struct GenerationShape {
  int64_t sites = 0;  // nucleation target: total sites of the lattice
  double fill = 1;    // share of the sites to occupy, 0 to 1
  // Sites per tag grow as count^spread: 1 gives each tag its share of the
  // stream; below 1 rare tags (long words, misses) get more sites than their
  // share, so more of their elements find a place and a probe finds them
  // more easily.
  double spread = 1;
  // Long-word tags (base w4 or w5, with or without an event suffix) get this
  // many times their weight: the verdict counts their misses, so making them
  // easier to find keeps human texts clear of the long-miss centre.
  double longBoost = 1;
};

struct Grown {
  std::unique_ptr<lattice::Lattice> lattice;
  // What the lattice is: site counts and mean degree per tag, occupancy and
  // the occupants' types; `generation` set, parent hash left to the caller.
  spore::Spore spore;
};

// The tag counts of a stream, sorted by tag.
std::vector<spore::TagCount> TagCounts(const Stream& stream);

// The site weights for `counts`: count^spread (long-word tags times
// longBoost), scaled to keep the total.
std::vector<spore::TagCount> SiteWeights(const std::vector<spore::TagCount>& counts, double spread,
                                         double longBoost = 1);

// Grows generation `generation` from `stream` under `grammar`; every random
// choice comes from `seed`.
Grown GrowGeneration(const Stream& stream, const grammar::Grammar& grammar, const GenerationShape& shape,
                     uint64_t seed, int64_t generation);

// The spore that describes `lat` as it is.
spore::Spore Describe(const lattice::Lattice& lat, int64_t generation);

}  // namespace quorvel::train
