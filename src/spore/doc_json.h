// The writer and decoding helpers shared by the spore and mindsicle
// documents.
//
// DocEncoder writes the documents' JSON layout: strings in the document form
// of base/json_write.h, keys in the order the caller gives them, and either
// the compact form (no white space at all, what Spore::Hash digests) or the
// indented form (two spaces per level, one member or element per line,
// "key": value, [] and {} for empty containers, no final newline).
//
// Writer is where WriteTo hands a finished document, in one call.
//
// Thread safety: an encoder is used by one thread; the helpers are pure.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "ratio/ratio.h"

namespace quorvel::spore {

// What a document's WriteTo returns: the writer's byte count and its error,
// both as the writer reported them.
struct WriteResult {
  int64_t N = 0;
  std::optional<base::Error> Err;
};

// A destination that takes a whole document in one Write.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(std::string_view data) = 0;
};

// Collects what is written into a string.
class StringWriter : public Writer {
 public:
  WriteResult Write(std::string_view data) override {
    Text.append(data);
    return {static_cast<int64_t>(data.size()), std::nullopt};
  }
  std::string Text;
};

// Writes to a file descriptor (standard output in the model tool), retrying
// short writes; the count is what reached the descriptor.
class FdWriter : public Writer {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  WriteResult Write(std::string_view data) override;

 private:
  int fd_;
};

class DocEncoder {
 public:
  DocEncoder(std::string& out, bool indent) : out_(out), indent_(indent) {}

  void BeginObject() { open('{'); }
  void EndObject() { close('}'); }
  void BeginArray() { open('['); }
  void EndArray() { close(']'); }
  // The next value is the member named `key`.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(int64_t v);
  void Uint(uint64_t v);
  void Bool(bool v);
  void Null();
  // Writes text that is already valid JSON for one value.
  void Raw(std::string_view json);
  // {"num":N,"denom":D}
  void Ratio(ratio::Ratio r);

  template <typename T, typename F>
  void List(const std::vector<T>& items, F&& each) {
    BeginArray();
    for (const T& item : items) each(item);
    EndArray();
  }
  // null for an absent list, [] for an empty one.
  template <typename T, typename F>
  void OptionalList(const std::optional<std::vector<T>>& items, F&& each) {
    if (!items) {
      Null();
      return;
    }
    List(*items, each);
  }

 private:
  void beforeValue();
  void open(char c);
  void close(char c);
  void newline(size_t depth);

  std::string& out_;
  bool indent_;
  bool afterKey_ = false;
  std::vector<int> counts_;  // values written so far in each open container
};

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
