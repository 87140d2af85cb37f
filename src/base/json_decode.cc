#include "base/json_decode.h"

#include "base/format.h"

namespace quorvel::base::json {
namespace {

bool equalFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
  }
  return true;
}

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repairUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size();) {
    size_t w;
    uint32_t cp = DecodeUTF8(text, i, w);
    if (cp == 0xFFFD && w == 1) out += "\xEF\xBF\xBD";
    else out.append(text.substr(i, w));
    i += w;
  }
  return out;
}

}  // namespace

Result<Element> Parse(simdjson::dom::parser& parser, std::string_view text) {
  auto result = parser.parse(text.data(), text.size());
  if (result.error() == simdjson::UTF8_ERROR) {
    std::string repaired = repairUTF8(text);
    result = parser.parse(repaired.data(), repaired.size());  // the tree copies its strings
  }
  if (result.error()) {
    return Fail(Errorf("invalid json: %s", simdjson::error_message(result.error())));
  }
  return result.value_unsafe();
}

int MatchField(std::string_view key, std::span<const std::string_view> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (equalFoldASCII(fields[i], key)) return static_cast<int>(i);
  }
  return -1;
}

const char* KindName(const Element& e) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::ARRAY: return "array";
    case T::OBJECT: return "object";
    case T::STRING: return "string";
    case T::BOOL: return "bool";
    case T::NULL_VALUE: return "null";
    default: return "number";
  }
}

Error KindError(const Element& e, std::string_view field, std::string_view type) {
  return Errorf("cannot unmarshal %s into %s of type %s", KindName(e), field, type);
}

Result<void> DecodeInt(const Element& e, int64_t& out, int64_t min, int64_t max,
                       std::string_view field, std::string_view type) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE:
      return Ok();
    case T::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      if (v < min || v > max) return Fail(Errorf("cannot unmarshal number %d into %s of type %s", v, field, type));
      out = v;
      return Ok();
    }
    case T::UINT64:
      return Fail(Errorf("cannot unmarshal number %d into %s of type %s", e.get_uint64().value_unsafe(), field, type));
    case T::DOUBLE:
      return Fail(Errorf("cannot unmarshal number %v into %s of type %s", e.get_double().value_unsafe(), field, type));
    default:
      return Fail(KindError(e, field, type));
  }
}

Result<void> DecodeUint(const Element& e, uint64_t& out, uint64_t max, std::string_view field,
                        std::string_view type) {
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE:
      return Ok();
    case T::INT64: {
      int64_t v = e.get_int64().value_unsafe();
      if (v < 0 || static_cast<uint64_t>(v) > max) {
        return Fail(Errorf("cannot unmarshal number %d into %s of type %s", v, field, type));
      }
      out = static_cast<uint64_t>(v);
      return Ok();
    }
    case T::UINT64: {
      uint64_t v = e.get_uint64().value_unsafe();
      if (v > max) return Fail(Errorf("cannot unmarshal number %d into %s of type %s", v, field, type));
      out = v;
      return Ok();
    }
    case T::DOUBLE:
      return Fail(Errorf("cannot unmarshal number %v into %s of type %s", e.get_double().value_unsafe(), field, type));
    default:
      return Fail(KindError(e, field, type));
  }
}

Result<void> DecodeString(const Element& e, std::string& out, std::string_view field) {
  if (e.is_null()) return Ok();
  if (!e.is_string()) return Fail(KindError(e, field, "string"));
  out.assign(e.get_string().value_unsafe());
  return Ok();
}

Result<void> DecodeBool(const Element& e, bool& out, std::string_view field) {
  if (e.is_null()) return Ok();
  if (!e.is_bool()) return Fail(KindError(e, field, "bool"));
  out = e.get_bool().value_unsafe();
  return Ok();
}

Result<void> DecodeFloat(const Element& e, double& out, std::string_view field) {
  if (e.is_null()) return Ok();
  if (!e.is_number()) return Fail(KindError(e, field, "float64"));
  out = e.get_double().value_unsafe();  // integers convert exactly as far as doubles reach
  return Ok();
}

}  // namespace quorvel::base::json
