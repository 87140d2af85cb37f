// Spore: the compact description of a lattice's shape (how many sites each
// constraint tag has, how connected each tag is, what occupied them) plus
// lineage and bookkeeping records that are carried unread.
//
// A spore is a JSON document. Decoding follows the model-document rules of
// base/json_decode.h (a mindsicle decodes its "spore" member through
// DocFields). Encoding writes keys in the fixed order below, leaves out the
// omittable members when they are empty, writes a list that is not omittable
// as null when it is absent (std::nullopt) and [] when it is empty.
//
// Thread safety: a Spore is a plain value; const members may be called from
// any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "base/error.h"
#include "lattice/lattice.h"
#include "ratio/ratio.h"
#include "spore/chacha8rand.h"
#include "spore/doc_json.h"

namespace quorvel::spore {

namespace docfields {
// spore/doc_fields.h; declared here so that includers of this header do not
// parse the decoding templates (and simdjson) with it.
template <typename R>
class Record;
}  // namespace docfields

using ratio::Ratio;

// A grammar's neighbour rule: may sites tagged a and b neighbour each other?
using NeighborRule = std::function<bool(std::string_view a, std::string_view b)>;

struct TagCount {
  std::string Tag;
  int64_t Count = 0;
};

struct TagRatio {
  std::string Tag;
  Ratio Value;
};

struct FitnessScore {
  Ratio Source;
  Ratio Binary;
  Ratio Behav;
  Ratio Overall;
};

struct PeerMark {
  uint32_t ID = 0;
  uint64_t Mark = 0;
};

struct PeerMemEntry {
  uint32_t ID = 0;
  uint64_t Birthmark = 0;
  int64_t LastSeen = 0;
  std::string FingerprintHash;  // omitted when empty
  std::string Accumulator;      // omitted when empty
};

struct OrganManifestRecord {
  std::string ID;
  std::string Type;
  uint64_t Version = 0;
  int64_t Size = 0;
  Ratio Fitness;
  int64_t SourceGen = 0;
};

struct DirectiveRecord {
  std::string Text;
  Ratio Priority;
  bool Sticky = false;
  int64_t Generation = 0;
};

struct PathCount {
  uint16_t Path = 0;
  int64_t Count = 0;
};

struct Spore {
  // Lists that are always written; std::nullopt is written as null.
  std::optional<std::vector<TagCount>> TypeSignature;  // "type_signature"
  std::optional<std::vector<TagRatio>> Connectivity;   // "connectivity"
  int64_t Occupied = 0;                                // "occupied"
  int64_t TotalNodes = 0;                              // "total_nodes"
  std::optional<std::vector<TagCount>> ElementTypes;   // "element_types"
  // Carried records; all but the fixed arrays are omitted when empty.
  std::string ParentHash;                              // "parent_hash"
  int64_t Generation = 0;                              // "generation" (always written)
  std::optional<FitnessScore> Fitness;                 // "fitness"
  uint64_t OwnBirthmark = 0;                           // "own_birthmark"
  std::vector<PeerMark> PeerBirthmarks;                // "peer_birthmarks"
  std::vector<PeerMemEntry> PeerMemory;                // "peer_memory"
  std::vector<OrganManifestRecord> OrganManifests;     // "organ_manifests"
  std::vector<DirectiveRecord> DirectiveHistory;       // "directive_history"
  std::vector<TagCount> MissingSites;                  // "missing_sites"
  std::vector<std::string> StubNames;                  // "stub_names"
  std::array<int64_t, 6> PermDist{};                   // "perm_dist"
  std::array<int64_t, 64> ProjDist{};                  // "proj_dist"
  std::vector<PathCount> PathDist;                     // "path_dist"
  std::array<int64_t, 4> AgeDist{};                    // "age_dist"
  std::vector<std::string> CryptoTags;                 // "crypto_tags"
  uint8_t CryptoParamsLevel = 0;                       // "crypto_params_level"
  std::array<uint8_t, 32> DissolutionNoise{};          // "dissolution_noise", numbers
  std::string OwnAccumulator;                          // "own_accumulator"

  // 64 lower-case hex digits: the SHA-256 of the compact encoding.
  std::string Hash() const;
  // Zero (0/1) when TotalNodes is 0, else Occupied/TotalNodes reduced.
  Ratio OccupancyRate() const;
  // A human-readable summary: node count and occupancy, the type signature
  // with each tag's count and connectivity, and the element types when any.
  std::string String() const;
  // Hands the indented document to `w` in one write and returns what the
  // writer returned. Encoding a spore cannot fail.
  WriteResult WriteTo(Writer& w) const;

  // Nucleation: grows a fresh lattice of this spore's shape. Every tag of
  // the type signature, in byte order, gets its share of `targetSize` sites
  // (at least one while room remains), each site built with one constraint
  // from `constraintFactory` and its energy line set; each tag's sites form
  // a ring. A target of 0 or less, an empty type signature or one whose
  // counts add up to 0 or less gives an empty lattice.
  //
  // Nucleate then bridges every pair of groups at evenly spaced positions;
  // the result depends only on the spore, the target and the factory.
  std::unique_ptr<lattice::Lattice> Nucleate(int64_t targetSize, const axiom::ConstraintFactory& constraintFactory) const;
  // NucleateGrammar bridges only the pairs of groups whose tags `canNeighbor`
  // accepts in either order, at positions drawn from ChaCha8Rand seeded with
  // `instanceSeed`; one spore, target, rule and seed always give the same
  // lattice.
  std::unique_ptr<lattice::Lattice> NucleateGrammar(int64_t targetSize, const NeighborRule& canNeighbor,
                                                    const ChaCha8Rand::Seed& instanceSeed,
                                                    const axiom::ConstraintFactory& constraintFactory) const;

  // Appends the document in the compact or indented form.
  void AppendJson(std::string& out, bool indent) const;
};

// The document's fields in the order they are written, which its encoder and
// decoder both follow (spore/doc_fields.h); a mindsicle carries its spore
// through them.
const docfields::Record<Spore>& DocFields(const Spore*);

// Decodes a whole spore document.
base::Result<Spore> Decode(std::string_view text);

// The Tag of every entry, sorted by byte order, duplicates kept.
std::vector<std::string> sortedTagCountTags(const std::optional<std::vector<TagCount>>& list);
// Count of the first entry with `tag`, 0 when none.
int64_t tagCountValue(const std::optional<std::vector<TagCount>>& list, std::string_view tag);
// Value of the first entry with `tag`, Zero when none.
Ratio tagRatioValue(const std::optional<std::vector<TagRatio>>& list, std::string_view tag);

}  // namespace quorvel::spore
