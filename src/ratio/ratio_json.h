// The JSON form of a Ratio: {"num":N,"denom":D}, both plain integers, keys in
// that order. Decoding takes the numbers as they stand and never normalises.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_decode.h"
#include "ratio/ratio.h"

namespace quorvel::ratio {

// Appends {"num":N,"denom":D}.
void AppendJson(std::string& out, Ratio r);

// Appends the indented form: the object's lines inside get `indent` plus two
// spaces, its closing brace gets `indent` (the indentation of the line the
// object starts on):
//   {
//   <indent>  "num": 3,
//   <indent>  "denom": 10
//   <indent>}
void AppendJsonIndented(std::string& out, Ratio r, std::string_view indent);

// Decodes a ratio object with the document rules of base/json_decode.h: keys
// "num" and "denom" matched exactly, then case-insensitively; later duplicates
// win; unknown keys are ignored; null leaves `out` (or a field) unchanged.
// `field` names the ratio in error texts ("<field>.num" for its parts).
base::Result<void> DecodeJson(const base::json::Element& e, Ratio& out, std::string_view field);

}  // namespace quorvel::ratio
