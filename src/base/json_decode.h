// Decoding helpers over simdjson's DOM, with the rules every decoder of this
// project follows (events from relays and the model documents alike):
//
// - Object keys map to fields by exact match first, else ASCII
//   case-insensitively; when several keys map to one field the later one wins;
//   unknown keys are ignored. Decoders iterate the object once and call
//   MatchField for each key, so "later wins" falls out of the order.
// - `null` leaves a field as it was (inside an array it gives the zero value).
// - A value of the wrong JSON kind fails the whole decode. Integers must be
//   plain (no fraction or exponent) and in the field's range.
// - Invalid UTF-8 and escaped lone surrogates inside strings are replaced by
//   U+FFFD, not fatal.
// - Nesting depth is bounded by the parser (1024 levels).
//
// Thread safety: a Parser is used by one thread at a time; the functions are pure.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

// Declared, not included: simdjson's header costs seconds per translation
// unit, and most includers only pass elements on. A file that reads an
// element includes <simdjson.h> itself.
namespace simdjson::dom {
class element;
class parser;
}  // namespace simdjson::dom

namespace quorvel::base::json {

using Element = simdjson::dom::element;

// Parses `text` into `parser`, which owns the resulting tree until its next
// use. Invalid UTF-8 and escapes of lone UTF-16 surrogates inside strings
// become U+FFFD. Decoding errors about numbers quote them as `text` writes
// them, so `text` must stay alive while the tree is decoded.
Result<Element> Parse(simdjson::dom::parser& parser, std::string_view text);
// The same, reading `text` in place when it has at least 64 bytes of spare
// capacity (the parser's padding) instead of copying it.
Result<Element> ParseInPlace(simdjson::dom::parser& parser, const std::string& text);

// The index of the field that `key` names in `fields`, or -1.
int MatchField(std::string_view key, std::span<const std::string_view> fields);

// Name of an element's JSON kind as it appears in error texts ("string", "number", ...).
const char* KindName(const Element& e);

// Each decoder fails with "cannot unmarshal <kind> into <field> of type <type>".
// A null value leaves `out` unchanged and succeeds.
Result<void> DecodeInt(const Element& e, int64_t& out, int64_t min, int64_t max,
                       std::string_view field, std::string_view type);
Result<void> DecodeUint(const Element& e, uint64_t& out, uint64_t max, std::string_view field,
                        std::string_view type);
Result<void> DecodeString(const Element& e, std::string& out, std::string_view field);
Result<void> DecodeBool(const Element& e, bool& out, std::string_view field);
Result<void> DecodeFloat(const Element& e, double& out, std::string_view field);

template <typename T>
Result<void> DecodeInteger(const Element& e, T& out, std::string_view field, std::string_view type) {
  if constexpr (std::is_signed_v<T>) {
    int64_t v = out;
    auto r = DecodeInt(e, v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), field, type);
    if (r) out = static_cast<T>(v);
    return r;
  } else {
    uint64_t v = out;
    auto r = DecodeUint(e, v, std::numeric_limits<T>::max(), field, type);
    if (r) out = static_cast<T>(v);
    return r;
  }
}

// A bound on the memory that loading one document may take, so that a
// document of tiny records cannot make the loader build hundreds of times its
// size. Decoders charge what they are about to build (the parser's tree, the
// decoded records, what thawing will make of them) before building it, and
// fail with Exceeded() once the total passes the limit. The charges estimate
// from above: the tree and the thawed lattice never exist at once.
//
// A Budget is installed for one thread by a BudgetScope; decoding functions
// charge the installed one through Charge(), and charge nothing without one.
class Budget {
 public:
  // `factor` times the document's size, but never less than `floor` bytes
  // (a small document has fixed costs that no factor covers).
  static constexpr uint64_t factor = 16;
  static constexpr uint64_t floor = uint64_t{1} << 20;
  explicit Budget(size_t documentSize)
      : limit_(std::max<uint64_t>(factor * static_cast<uint64_t>(documentSize), floor)) {}

  // Adds `bytes`; false once the total exceeds the limit.
  bool Charge(uint64_t bytes) {
    used_ = bytes > limit_ - std::min(used_, limit_) ? limit_ + 1 : used_ + bytes;
    return used_ <= limit_;
  }
  uint64_t Limit() const { return limit_; }
  // "document too large: loading it would take more than N bytes"
  Error Exceeded() const;

 private:
  uint64_t limit_;
  uint64_t used_ = 0;
};

// Installs `budget` for decoding on this thread until destroyed (then the
// previous one is back).
class BudgetScope {
 public:
  explicit BudgetScope(Budget& budget);
  ~BudgetScope();
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  Budget* previous_;
};

// Charges the installed budget, if any: Ok, or the budget's Exceeded error.
Result<void> Charge(uint64_t bytes);

// The memory the parser's tree of its last document takes: the tape words
// and structural indexes in use (string contents are charged as decoded).
uint64_t TreeBytes(const simdjson::dom::parser& parser);

// A wrong-kind failure for `field`, for decoders of their own records.
Error KindError(const Element& e, std::string_view field, std::string_view type);

}  // namespace quorvel::base::json
