// One field table per document record, read by both the encoder and the
// decoder of the spore and mindsicle documents, so that a record's keys,
// their order, the members they hold and when they are left out are written
// down once.
//
// A record type R takes part through one function in R's own namespace,
// found by argument-dependent lookup:
//
//   const docfields::Record<R>& DocFields(const R*);
//
// returning a table built once, e.g.
//
//   static const Record<TagCount> fields("TagCount", "spore.TagCount",
//       {Member<&TagCount::Tag>("tag"), Member<&TagCount::Count>("count")});
//
// Values are written and read by their C++ type (Codec<T>): signed integers
// as decimal, unsigned ones the same, range-checked on reading against the
// member's width; strings in the document string form; booleans; ratios as
// {"num","denom"}; lists (an absent std::optional list as null); fixed arrays
// (filled in order, extra elements dropped, the rest zero); nested records
// (an absent std::optional record as null). Decoding follows
// base/json_decode.h: keys match exactly first, else regardless of ASCII
// case, later duplicates win, unknown keys are ignored, null leaves a field
// as it was. Errors name a field "Record.key" and a wrong-kind record by the
// field that holds it.
//
// Thread safety: a Record is immutable once built and may be shared by any
// number of threads; the encoder and the decode budget are per call.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json_decode.h"
#include "ratio/ratio.h"
#include "ratio/ratio_json.h"
#include "spore/doc_json.h"
#include "spore/doc_json_decode.h"

namespace quorvel::spore::docfields {

using base::Result;
using base::json::Element;

template <typename R>
class Record;

// How values of type T are written and read; specialised below for each kind
// of value a document holds. Each has
//   static void Write(DocEncoder&, const T&);
//   static Result<void> Read(const Element&, T&, std::string_view field);
// and, where a field of the type can be left out, static bool Empty(const T&).
template <typename T>
struct Codec;

// A record type: one whose DocFields table argument-dependent lookup finds.
template <typename T>
concept DocRecord = requires(const T* p) {
  { DocFields(p) } -> std::same_as<const Record<T>&>;
};

// One field of record R.
template <typename R>
struct Field {
  std::string_view key;
  void (*write)(DocEncoder&, const R&) = nullptr;
  Result<void> (*read)(const Element&, R&, std::string_view field) = nullptr;
  bool (*empty)(const R&) = nullptr;  // set: the field is left out when empty
  uint64_t chargePerItem = 0;         // see Charging
  std::string name;                   // "Record.key", filled in by Record

  // Before the field's value is decoded, charges the decode budget
  // (base::json::Budget) `bytes` for each element when it is an array: what
  // a later step builds per element, paid before any of it is built.
  Field Charging(uint64_t bytes) && {
    chargePerItem = bytes;
    return std::move(*this);
  }
};

namespace internal {

template <auto M>
struct MemberOf;
template <typename R, typename T, T R::*M>
struct MemberOf<M> {
  using Record = R;
  using Type = T;
};

// Charges `per` bytes for each element of `v` when it is an array.
inline Result<void> chargeItems(const Element& v, uint64_t per) {
  if (!v.is_array()) return base::Ok();
  return base::json::Charge(per * json::ArrayLength(v.get_array().value_unsafe()));
}

}  // namespace internal

// The member M, always written, under `key`.
template <auto M>
Field<typename internal::MemberOf<M>::Record> Member(std::string_view key) {
  using R = typename internal::MemberOf<M>::Record;
  using T = typename internal::MemberOf<M>::Type;
  Field<R> f;
  f.key = key;
  f.write = [](DocEncoder& enc, const R& r) { Codec<T>::Write(enc, r.*M); };
  f.read = [](const Element& e, R& r, std::string_view field) { return Codec<T>::Read(e, r.*M, field); };
  return f;
}

// The member M under `key`, left out when empty: "" for a string, 0 for a
// number, false, an empty or absent list, an absent record.
template <auto M>
Field<typename internal::MemberOf<M>::Record> OmitEmpty(std::string_view key) {
  using R = typename internal::MemberOf<M>::Record;
  using T = typename internal::MemberOf<M>::Type;
  auto f = Member<M>(key);
  f.empty = [](const R& r) { return Codec<T>::Empty(r.*M); };
  return f;
}

// A record's fields in document order, with the names its errors use.
template <typename R>
class Record {
 public:
  // `name` prefixes the fields' names in errors ("TagCount" gives
  // "TagCount.count"); `type` names the record in wrong-kind errors
  // ("spore.TagCount").
  Record(std::string_view name, std::string_view type, std::initializer_list<Field<R>> fields)
      : type_(type), fields_(fields) {
    keys_.reserve(fields_.size());
    for (Field<R>& f : fields_) {
      f.name = std::string(name) + "." + std::string(f.key);
      keys_.push_back(f.key);
    }
  }

  // Wrong-kind errors about the record itself name `field` instead of the
  // field that holds it.
  Record&& NamedAs(std::string_view field) && {
    namedAs_ = field;
    return std::move(*this);
  }
  // `after` runs once a record has been decoded from an object.
  Record&& After(Result<void> (*after)(const R&)) && {
    after_ = after;
    return std::move(*this);
  }

  std::string_view Type() const { return type_; }
  // The field name wrong-kind errors about this record use when it is held
  // by `field`.
  std::string_view KindField(std::string_view field) const { return namedAs_.empty() ? field : namedAs_; }

  // Writes `r` as an object: every field in order but the empty omittable ones.
  void Write(DocEncoder& enc, const R& r) const {
    enc.BeginObject();
    for (const Field<R>& f : fields_) {
      if (f.empty && f.empty(r)) continue;
      enc.Key(f.key);
      f.write(enc, r);
    }
    enc.EndObject();
  }

  // Decodes the object `e` into `out`, field by field as its members come.
  // null leaves `out` as it is; any other kind but an object fails.
  Result<void> Read(const Element& e, R& out, std::string_view field) const {
    if (e.is_null()) return base::Ok();
    if (!e.is_object()) return base::Fail(base::json::KindError(e, KindField(field), type_));
    // Stored documents list their keys in field order with the exact names,
    // so the next field is tried first: one comparison per member in the
    // common case, MatchField for the rest.
    size_t expected = 0;
    simdjson::dom::object obj = e.get_object().value_unsafe();  // kept alive for the loop
    for (auto [key, value] : obj) {
      int f = expected < keys_.size() && keys_[expected] == key ? static_cast<int>(expected)
                                                               : base::json::MatchField(key, keys_);
      expected = static_cast<size_t>(f + 1);
      if (f < 0) continue;
      const Field<R>& fd = fields_[static_cast<size_t>(f)];
      if (fd.chargePerItem != 0) QUORVEL_TRY(internal::chargeItems(value, fd.chargePerItem));
      QUORVEL_TRY(fd.read(value, out, fd.name));
    }
    if (after_) return after_(out);
    return base::Ok();
  }

 private:
  std::string_view type_;
  std::string_view namedAs_;
  std::vector<Field<R>> fields_;
  std::vector<std::string_view> keys_;
  Result<void> (*after_)(const R&) = nullptr;
};

// Writes a whole record, the value of DocFields for its type.
template <DocRecord R>
void Write(DocEncoder& enc, const R& r) {
  DocFields(static_cast<const R*>(nullptr)).Write(enc, r);
}

// Decodes a whole record; `field` names it in errors.
template <DocRecord R>
Result<void> Read(const Element& e, R& out, std::string_view field) {
  return DocFields(static_cast<const R*>(nullptr)).Read(e, out, field);
}

// Integers: "int64", "uint8", ... in errors, after the member's width.
template <typename T>
  requires std::integral<T> && (!std::same_as<T, bool>)
struct Codec<T> {
  static constexpr std::string_view TypeName() {
    constexpr bool s = std::is_signed_v<T>;
    if constexpr (sizeof(T) == 1) return s ? "int8" : "uint8";
    if constexpr (sizeof(T) == 2) return s ? "int16" : "uint16";
    if constexpr (sizeof(T) == 4) return s ? "int32" : "uint32";
    return s ? "int64" : "uint64";
  }
  static void Write(DocEncoder& enc, T v) {
    if constexpr (std::is_signed_v<T>) {
      enc.Int(v);
    } else {
      enc.Uint(v);
    }
  }
  static Result<void> Read(const Element& e, T& out, std::string_view field) {
    return base::json::DecodeInteger(e, out, field, TypeName());
  }
  static bool Empty(T v) { return v == 0; }
};

template <>
struct Codec<bool> {
  static void Write(DocEncoder& enc, bool v) { enc.Bool(v); }
  static Result<void> Read(const Element& e, bool& out, std::string_view field) {
    return base::json::DecodeBool(e, out, field);
  }
  static bool Empty(bool v) { return !v; }
};

template <>
struct Codec<std::string> {
  static void Write(DocEncoder& enc, const std::string& v) { enc.String(v); }
  static Result<void> Read(const Element& e, std::string& out, std::string_view field) {
    return base::json::DecodeString(e, out, field);
  }
  static bool Empty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<ratio::Ratio> {
  static void Write(DocEncoder& enc, ratio::Ratio v) { enc.Ratio(v); }
  static Result<void> Read(const Element& e, ratio::Ratio& out, std::string_view field) {
    return ratio::DecodeJson(e, out, field);
  }
};

// A list; its elements' errors name the list's field.
template <typename T>
struct Codec<std::vector<T>> {
  static void Write(DocEncoder& enc, const std::vector<T>& v) {
    enc.List(v, [&](const T& item) { Codec<T>::Write(enc, item); });
  }
  static Result<void> Read(const Element& e, std::vector<T>& out, std::string_view field) {
    return json::DecodeList(e, out, field, [&](const Element& item, T& x) { return Codec<T>::Read(item, x, field); });
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
};

// A list that can be absent: written as null, and made absent by null.
template <typename T>
struct Codec<std::optional<std::vector<T>>> {
  static void Write(DocEncoder& enc, const std::optional<std::vector<T>>& v) {
    enc.OptionalList(v, [&](const T& item) { Codec<T>::Write(enc, item); });
  }
  static Result<void> Read(const Element& e, std::optional<std::vector<T>>& out, std::string_view field) {
    return json::DecodeOptionalList(e, out, field,
                                    [&](const Element& item, T& x) { return Codec<T>::Read(item, x, field); });
  }
  static bool Empty(const std::optional<std::vector<T>>& v) { return !v || v->empty(); }
};

// A fixed-length array of integers.
template <typename T, size_t N>
struct Codec<std::array<T, N>> {
  static void Write(DocEncoder& enc, const std::array<T, N>& v) {
    enc.BeginArray();
    for (const T& item : v) Codec<T>::Write(enc, item);
    enc.EndArray();
  }
  static Result<void> Read(const Element& e, std::array<T, N>& out, std::string_view field) {
    return json::DecodeFixed(e, out, field, Codec<T>::TypeName());
  }
};

template <DocRecord R>
struct Codec<R> {
  static void Write(DocEncoder& enc, const R& v) { docfields::Write(enc, v); }
  static Result<void> Read(const Element& e, R& out, std::string_view field) { return docfields::Read(e, out, field); }
};

// A record that can be absent: written as null, and made absent by null.
template <DocRecord R>
struct Codec<std::optional<R>> {
  static void Write(DocEncoder& enc, const std::optional<R>& v) {
    if (v) {
      docfields::Write(enc, *v);
    } else {
      enc.Null();
    }
  }
  static Result<void> Read(const Element& e, std::optional<R>& out, std::string_view field) {
    if (e.is_null()) {
      out.reset();
      return base::Ok();
    }
    const Record<R>& fields = DocFields(static_cast<const R*>(nullptr));
    if (!e.is_object()) return base::Fail(base::json::KindError(e, fields.KindField(field), fields.Type()));
    if (!out) out.emplace();
    return fields.Read(e, *out, field);
  }
  static bool Empty(const std::optional<R>& v) { return !v; }
};

}  // namespace quorvel::spore::docfields
