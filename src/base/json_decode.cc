#include "base/json_decode.h"

#include <simdjson.h>

#include <utility>

#include "base/ascii.h"
#include "base/format.h"

namespace quorvel::base::json {
namespace {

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

// The code unit of a "\uXXXX" escape starting at text[i], or -1.
int32_t unicodeEscape(std::string_view text, size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int32_t v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = HexDigitValue(text[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// Rewrites, inside strings, every escape of a lone UTF-16 surrogate (a high
// one not followed by an escaped low one, or a low one on its own) as
// "\ufffd", which has the same length. The parser refuses such escapes; the
// decoding rules replace bad text instead of failing.
void repairSurrogateEscapes(std::string& text) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!inString) {
      inString = c == '"';
      continue;
    }
    if (c == '"') {
      inString = false;
      continue;
    }
    if (c != '\\') continue;
    const int32_t unit = unicodeEscape(text, i);
    if (unit < 0) {
      ++i;  // a short escape: skip the escaped character
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int32_t low = unicodeEscape(text, i + 6);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 11;  // a valid pair
        continue;
      }
    }
    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(i + 2, 4, "fffd");
    i += 5;
  }
}

// The document text each thread last parsed, so that an error about a
// number can quote the number as written ("1e0", "-0"): the tree keeps only
// the parsed value.
thread_local const simdjson::dom::document* sourceDoc = nullptr;
thread_local std::string_view sourceText;

void noteSource(const simdjson::dom::parser& parser, std::string_view text) {
  sourceDoc = &parser.doc;
  sourceText = text;
}

}  // namespace

// simdjson keeps an element's position in its tree private. An explicit
// instantiation may name a private member, which is how this reads it.
simdjson::internal::tape_ref elementTape(const Element& e);
template <simdjson::internal::tape_ref Element::*Member>
struct elementTapeAccess {
  friend simdjson::internal::tape_ref elementTape(const Element& e) { return e.*Member; }
};
template struct elementTapeAccess<&Element::tape>;

namespace {

// The k-th number (from 0) of a JSON text, as written.
std::string_view nthNumber(std::string_view text, size_t k) {
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    while (end < text.size() && (std::string_view("0123456789+-.eE").find(text[end]) != std::string_view::npos)) ++end;
    if (k-- == 0) return text.substr(i, end - i);
    i = end - 1;
  }
  return {};
}

// How a number element is quoted in an error: its text in the document when
// this thread parsed that document last, else its value.
std::string numberText(const Element& e) {
  const simdjson::internal::tape_ref t = elementTape(e);
  if (t.doc == sourceDoc && !sourceText.empty()) {
    // Numbers take two tape words and everything else one; count the numbers
    // before this one, then find that many in the text.
    size_t k = 0;
    for (size_t i = 1; i < t.json_index;) {
      const auto type = static_cast<char>(t.doc->tape[i] >> 56);
      if (type == 'l' || type == 'u' || type == 'd') {
        ++k;
        i += 2;
      } else {
        ++i;
      }
    }
    std::string_view written = nthNumber(sourceText, k);
    if (!written.empty()) return std::string(written);
  }
  switch (e.type()) {
    case simdjson::dom::element_type::INT64: return Format("%d", e.get_int64().value_unsafe());
    case simdjson::dom::element_type::UINT64: return Format("%d", e.get_uint64().value_unsafe());
    default: return Format("%v", e.get_double().value_unsafe());
  }
}

Error numberError(const Element& e, std::string_view field, std::string_view type) {
  return Errorf("cannot unmarshal number %s into %s of type %s", numberText(e), field, type);
}

}  // namespace

namespace {
thread_local Budget* installedBudget = nullptr;
}  // namespace

Error Budget::Exceeded() const {
  return Errorf("document too large: loading it would take more than %d bytes", limit_);
}

BudgetScope::BudgetScope(Budget& budget) : previous_(installedBudget) { installedBudget = &budget; }
BudgetScope::~BudgetScope() { installedBudget = previous_; }

Result<void> Charge(uint64_t bytes) {
  if (installedBudget == nullptr || installedBudget->Charge(bytes)) return Ok();
  return Fail(installedBudget->Exceeded());
}

uint64_t TreeBytes(const simdjson::dom::parser& parser) {
  uint64_t bytes = 0;
  if (parser.doc.tape) bytes += 8 * ((parser.doc.tape[0] & simdjson::internal::JSON_VALUE_MASK) + 1);
  if (parser.implementation) bytes += 4 * uint64_t{parser.implementation->n_structural_indexes};
  return bytes;
}

Result<Element> Parse(simdjson::dom::parser& parser, std::string_view text) {
  auto result = parser.parse(text.data(), text.size());
  if (result.error() == simdjson::UTF8_ERROR || result.error() == simdjson::STRING_ERROR) {
    // Invalid UTF-8 and lone surrogate escapes become U+FFFD; the repairs
    // touch only string contents, so every number stays where it was.
    std::string repaired = repairUTF8(text);
    repairSurrogateEscapes(repaired);
    result = parser.parse(repaired.data(), repaired.size());  // the tree copies its strings
  }
  if (result.error()) {
    return Fail(Errorf("invalid json: %s", simdjson::error_message(result.error())));
  }
  noteSource(parser, text);
  return result.value_unsafe();
}

Result<Element> ParseInPlace(simdjson::dom::parser& parser, const std::string& text) {
  if (text.capacity() - text.size() < simdjson::SIMDJSON_PADDING) return Parse(parser, std::string_view(text));
  auto result = parser.parse(text.data(), text.size(), false);
  // Every failure goes through the general path, which repairs strings and
  // reports the other errors with their usual text.
  if (result.error()) return Parse(parser, std::string_view(text));
  noteSource(parser, text);
  return result.value_unsafe();
}

int MatchField(std::string_view key, std::span<const std::string_view> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == key) return static_cast<int>(i);
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    if (EqualFoldAscii(fields[i], key)) return static_cast<int>(i);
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

namespace {

// A plain integer element within [min, max] into `out`; null leaves `out` as
// it is. The parser reads an integer as INT64 when it fits and as UINT64 only
// above that, so both are compared as the numbers they are; a fraction or an
// exponent (DOUBLE) and a value out of range fail alike.
template <typename Int>
Result<void> decodeInRange(const Element& e, Int& out, Int min, Int max, std::string_view field,
                           std::string_view type) {
  auto store = [&](auto v) -> Result<void> {
    if (std::cmp_less(v, min) || std::cmp_greater(v, max)) return Fail(numberError(e, field, type));
    out = static_cast<Int>(v);
    return Ok();
  };
  using T = simdjson::dom::element_type;
  switch (e.type()) {
    case T::NULL_VALUE:
      return Ok();
    case T::INT64:
      return store(e.get_int64().value_unsafe());
    case T::UINT64:
      return store(e.get_uint64().value_unsafe());
    case T::DOUBLE:
      return Fail(numberError(e, field, type));
    default:
      return Fail(KindError(e, field, type));
  }
}

}  // namespace

Result<void> DecodeInt(const Element& e, int64_t& out, int64_t min, int64_t max,
                       std::string_view field, std::string_view type) {
  return decodeInRange(e, out, min, max, field, type);
}

Result<void> DecodeUint(const Element& e, uint64_t& out, uint64_t max, std::string_view field,
                        std::string_view type) {
  return decodeInRange(e, out, uint64_t{0}, max, field, type);
}

Result<void> DecodeString(const Element& e, std::string& out, std::string_view field) {
  if (e.is_null()) return Ok();
  if (!e.is_string()) return Fail(KindError(e, field, "string"));
  std::string_view v = e.get_string().value_unsafe();
  // Short strings live inside the std::string; longer ones take the heap.
  if (v.size() >= sizeof(std::string)) {
    if (auto r = Charge(v.size() + 1); !r) return r;
  }
  out.assign(v);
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
