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

#include <simdjson.h>

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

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

// A wrong-kind failure for `field`, for decoders of their own records.
Error KindError(const Element& e, std::string_view field, std::string_view type);

}  // namespace quorvel::base::json
