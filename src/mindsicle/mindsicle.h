// Mindsicle: a frozen lattice. A JSON document that records every node of a
// trained lattice (constraint tags, occupant, candidates, neighbours, state)
// together with the lattice's spore. The detector reads one per pass from the
// model store, decodes it and thaws it into a working Lattice.
//
// Node IDs in a document are positions: the node made from the k-th record
// gets NodeID k, and every ID in the document (a record's "id" and each of
// its "neighbors") is resolved against those positions.
//
// Decoding is strict where a lenient decoder would silently thaw a damaged
// model into a different detector: a value of the wrong JSON kind, an
// integer written with a fraction or an exponent or outside its field's
// range, or a "frozen_at" that is not RFC 3339 fails the whole decode.
// Unknown keys are ignored and keys match exactly first, then regardless of
// ASCII case (base/json_decode.h).
//
// Thread safety: a Mindsicle is a plain value; Thaw and the encoders only
// read it and may run on several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"
#include "base/error.h"
#include "base/json_decode.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"
#include "ratio/ratio.h"
#include "spore/doc_json.h"
#include "spore/spore.h"

namespace quorvel::mindsicle {

using base::Error;
using base::Result;
using spore::WriteResult;
using spore::Writer;

// A point in time as RFC 3339 writes it: the civil date and time in the zone
// OffsetSeconds east of UTC, with nanoseconds. The default value is the zero
// time, written "0001-01-01T00:00:00Z".
struct Time {
  int64_t Year = 1;
  int Month = 1;
  int Day = 1;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int32_t Nanos = 0;
  int32_t OffsetSeconds = 0;

  friend bool operator==(const Time&, const Time&) = default;
};

// The time stamp of documents whose bytes must not depend on when they were
// made: every document of a committed store, and the lattices a design is
// measured on.
inline constexpr Time kFixedFrozenAt{.Year = 2000};

// Parses "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)": upper-case T and
// Z, a day that exists in its month, hours below 24, minutes and seconds
// below 60, at least one fraction digit when there is a point (digits past
// the ninth are dropped), offset hours below 24 and minutes below 60.
Result<Time> ParseRFC3339(std::string_view text);
// The RFC 3339 text with the fraction's trailing zeros removed (none when it
// is zero) and "Z" for a zero offset. Fails for a year outside 0 to 9999.
Result<std::string> FormatRFC3339(const Time& t);

struct ElementRecord {
  std::string Type;   // "type"
  std::string Value;  // "value"
};

struct NodeRecord {
  uint64_t ID = 0;                                    // "id"
  std::optional<std::vector<std::string>> Tags;       // "constraints"; null when absent
  std::optional<ElementRecord> Occupant;              // "occupant"; left out when absent
  std::vector<ElementRecord> Candidates;              // "candidates"; left out when empty
  std::optional<std::vector<uint64_t>> Neighbors;     // "neighbors"; null when absent
  uint8_t Hex = 0;                                    // "hex"
  ratio::Ratio LockIn;                                // "lock_in"
  int64_t BondCount = 0;                              // "bond_count"
  uint8_t Perm = 0;                                   // "perm"
  uint8_t ProjVertex = 0;                             // "proj_vertex"
  uint8_t ProjKey = 0;                                // "proj_key"
  uint16_t ProjPath = 0;                              // "proj_path"
  uint8_t Age = 0;                                    // "age"
};

// The element that thawed occupants and candidates are made of: a type tag
// and a string value. Two are equal when both strings are.
class FrozenElement : public axiom::Element {
 public:
  FrozenElement(std::string typ, std::string val) : typ_(std::move(typ)), val_(std::move(val)) {}
  std::string_view Type() const override { return typ_; }
  axiom::ElementValue Value() const override { return val_; }
  const std::string& ValueString() const { return val_; }

 private:
  std::string typ_;
  std::string val_;
};

struct Mindsicle {
  std::optional<spore::Spore> Spore;               // "spore"; null when absent
  std::optional<std::vector<NodeRecord>> Nodes;    // "nodes"; null when absent
  int64_t Version = 0;                             // "version"
  Time FrozenAt;                                   // "frozen_at"

  // Rebuilds the lattice the document describes. `constraintFactory` is
  // called once for every tag of every record, in record order and tag
  // order, and must return a constraint for each. Steps, in this order:
  // nodes (one per record), edges (record order, neighbour order; each pair
  // once; self-links and IDs that match no node dropped), occupants and
  // candidates, then age, permutation, projection, energy line and outer
  // trigram (after the occupants, since forcing an occupant resets the age).
  // "lock_in" and hexagram bits 0, 1, 6 and 7 are not taken from the
  // records; the spore, version and time are not consulted.
  std::unique_ptr<lattice::Lattice> Thaw(const axiom::ConstraintFactory& constraintFactory) const;

  // The compact form of the lattice Thaw would rebuild (lattice/compact.h),
  // made straight from the records: the same sites, occupant tags and
  // neighbour order, without building the full lattice. Fails only for a
  // document with more nodes or links than 32-bit ids can name.
  Result<lattice::Compact> ThawCompact() const;

  // Hands the indented document to `w` in one write and returns the writer's
  // count and error; when the document cannot be encoded (a "frozen_at" year
  // outside 0 to 9999) nothing is written and the error is returned with 0.
  WriteResult WriteTo(Writer& w) const;
  // Appends the compact or indented document.
  Result<void> AppendJson(std::string& out, bool indent) const;
};

// The document of a lattice, what Thaw turns back into one: one record per
// node in ID order, with its constraint tags, occupant and candidates
// (values written as strings: a string as it is, an integer in decimal, no
// value as ""), neighbours in connection order and state; `spore` is
// carried as given. The caller has the lattice to itself while this runs.
Mindsicle Freeze(const lattice::Lattice& lat, std::optional<spore::Spore> spore, Time frozenAt);

// Decodes mindsicle documents with one reusable JSON parser. The parser's
// buffers take several times a document's size; a Decoder allocates them on
// its first document and reuses them for the next ones, which saves most of
// the cost of loading a chain of generations (fresh memory is paid for in
// page faults). Dropping the Decoder frees them.
//
// The text need not be padded; when it is a std::string with at least 64
// bytes of spare capacity (memory::DB::LoadMindsicle leaves that much), the
// spare capacity serves as the parser's padding and the text is not copied.
//
// Thread safety: one thread at a time per Decoder.
class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;
  Result<Mindsicle> Decode(std::string_view text);
  Result<Mindsicle> Decode(const std::string& text);

 private:
  // Behind a pointer so that this header does not need simdjson's.
  std::unique_ptr<simdjson::dom::parser> parser_;
};

// Decodes one document with a Decoder of its own.
Result<Mindsicle> Decode(std::string_view text);
Result<Mindsicle> Decode(const std::string& text);

}  // namespace quorvel::mindsicle
