/*
 * Writes a Ratio as a JSON object with num before denom, in compact or indented form, and reads
 * one back from a parsed simdjson element. Decoded fields go into a copy, and that copy is written
 * to out only after every recognised field has decoded.
 */
#include "ratio/ratio_json.h"

#include <simdjson.h>

namespace quorvel::ratio {

void AppendJson(std::string& out, Ratio r) {
  out += "{\"num\":";
  out += std::to_string(r.Num);
  out += ",\"denom\":";
  out += std::to_string(r.Denom);
  out += '}';
}

void AppendJsonIndented(std::string& out, Ratio r, std::string_view indent) {
  out += "{\n";
  out += indent;
  out += "  \"num\": ";
  out += std::to_string(r.Num);
  out += ",\n";
  out += indent;
  out += "  \"denom\": ";
  out += std::to_string(r.Denom);
  out += '\n';
  out += indent;
  out += '}';
}

base::Result<void> DecodeJson(const base::json::Element& e, Ratio& out, std::string_view field) {
  if (e.is_null()) return base::Ok();
  if (!e.is_object()) return base::Fail(base::json::KindError(e, field, "ratio.Ratio"));
  static constexpr std::string_view kFields[] = {"num", "denom"};
  // Starting from out means a field missing from the object keeps its previous value. A failed
  // field leaves out untouched, because r is copied back only at the end.
  Ratio r = out;
  // Held by value: a range-for over value_unsafe() of a temporary result
  // would iterate an object that dies with that temporary.
  simdjson::dom::object object = e.get_object().value_unsafe();
  for (auto [key, value] : object) {
    int f = base::json::MatchField(key, kFields);
    if (f < 0) continue;
    std::string name = std::string(field) + "." + std::string(kFields[f]);
    auto got = base::json::DecodeInteger(value, f == 0 ? r.Num : r.Denom, name, "int64");
    if (!got) return got;
  }
  out = r;
  return base::Ok();
}

}  // namespace quorvel::ratio
