// Decoding helpers for the lists and fixed arrays of the model documents,
// over simdjson's DOM (base/json_decode.h has the rules every decoder follows).
//
// Thread safety: pure functions.
#pragma once

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"

namespace quorvel::spore {

namespace json {

using base::json::Element;

// The number of elements of `arr`. simdjson's own count saturates at
// 16,777,215; a longer array is counted by walking it (each step skips a
// whole element), so a list is never sized short of what it holds.
inline size_t ArrayLength(const simdjson::dom::array& arr) {
  constexpr size_t saturated = 0xFFFFFF;
  size_t n = arr.size();
  if (n < saturated) return n;
  n = 0;
  for ([[maybe_unused]] Element item : arr) ++n;
  return n;
}

// Decodes a JSON array into `out` in place: `out` takes the array's length
// and element i is decoded into out[i], so elements keep what an earlier
// duplicate key left in them unless the new value replaces it. null clears
// the list. `each(element, item)` decodes one element.
template <typename T, typename F>
base::Result<void> DecodeList(const Element& e, std::vector<T>& out, std::string_view field, F&& each) {
  if (e.is_null()) {
    out.clear();
    return base::Ok();
  }
  if (!e.is_array()) return base::Fail(base::json::KindError(e, field, "array"));
  // Held in a named variable, like the loop below needs it.
  simdjson::dom::array arr = e.get_array().value_unsafe();
  const size_t n = ArrayLength(arr);
  if (auto r = base::json::Charge(uint64_t{n} * sizeof(T)); !r) return r;
  out.resize(n);
  size_t i = 0;
  for (Element item : arr) {
    auto r = each(item, out[i++]);
    if (!r) return r;
  }
  return base::Ok();
}

// The same for a list that can be absent: null makes it absent.
template <typename T, typename F>
base::Result<void> DecodeOptionalList(const Element& e, std::optional<std::vector<T>>& out,
                                      std::string_view field, F&& each) {
  if (e.is_null()) {
    out.reset();
    return base::Ok();
  }
  if (!out) out.emplace();
  return DecodeList(e, *out, field, each);
}

// A fixed-length array: elements fill in order, extra elements are dropped,
// the rest become zero.
template <typename T, size_t N>
base::Result<void> DecodeFixed(const Element& e, std::array<T, N>& out, std::string_view field,
                               std::string_view type) {
  if (e.is_null()) return base::Ok();
  if (!e.is_array()) return base::Fail(base::json::KindError(e, field, type));
  size_t i = 0;
  // Held in a named variable: a range-for over value_unsafe() of a
  // temporary result would iterate a destroyed object.
  simdjson::dom::array arr = e.get_array().value_unsafe();
  for (Element item : arr) {
    if (i == N) break;  // extra elements are skipped unread
    auto r = base::json::DecodeInteger(item, out[i], field, type);
    if (!r) return r;
    ++i;
  }
  for (; i < N; ++i) out[i] = T{};
  return base::Ok();
}

}  // namespace json
}  // namespace quorvel::spore
