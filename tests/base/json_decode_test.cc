#include "base/json_decode.h"

#include <gtest/gtest.h>

namespace quorvel::base::json {
namespace {

constexpr std::string_view kFields[] = {"num", "denom"};

// Decodes {"num":..,"denom":..} the way record decoders do.
Result<std::pair<int64_t, int64_t>> decodePair(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = Parse(parser, text);
  if (!root) return Fail(root.error());
  if (!root->is_object()) return Fail(KindError(*root, "Ratio", "object"));
  std::pair<int64_t, int64_t> out{0, 0};
  // Hold the object: ranging over value_unsafe() of a temporary result dangles.
  simdjson::dom::object object = root->get_object().value_unsafe();
  for (auto [key, value] : object) {
    int f = MatchField(key, kFields);
    if (f < 0) continue;
    auto r = DecodeInteger(value, f == 0 ? out.first : out.second, kFields[f], "int64");
    if (!r) return Fail(r.error());
  }
  return out;
}

TEST(JsonDecodeTest, Rules) {
  struct Case {
    std::string_view doc;
    bool ok;
    int64_t num, denom;
  } cases[] = {
      {R"({"num":3,"denom":10})", true, 3, 10},
      {R"({"NUM":3,"Denom":10})", true, 3, 10},         // case-insensitive keys
      {R"({"num":3,"num":4,"denom":1})", true, 4, 1},   // later duplicate wins
      {R"({"num":3,"NUM":5})", true, 5, 0},
      {R"({"num":null,"denom":2,"x":[1,{}]})", true, 0, 2},  // null and unknown keys
      {R"({"num":1.0})", false, 0, 0},                  // fraction
      {R"({"num":1e2})", false, 0, 0},                  // exponent
      {R"({"num":"1"})", false, 0, 0},                  // wrong kind
      {R"({"num":9223372036854775808})", false, 0, 0},  // out of range
      {R"({"num":-9223372036854775808})", true, INT64_MIN, 0},
      {R"([1,2])", false, 0, 0},
      {R"({"num":1)", false, 0, 0},
  };
  for (const auto& c : cases) {
    auto got = decodePair(c.doc);
    ASSERT_EQ(got.has_value(), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(got->first, c.num) << c.doc;
      EXPECT_EQ(got->second, c.denom) << c.doc;
    }
  }
}

TEST(JsonDecodeTest, InvalidUTF8InStringsIsReplaced) {
  simdjson::dom::parser parser;
  auto root = Parse(parser, "{\"s\":\"a\xff" "b\"}");
  ASSERT_TRUE(root.has_value());
  std::string s;
  ASSERT_TRUE(DecodeString((*root)["s"].value(), s, "s").has_value());
  EXPECT_EQ(s, "a\xEF\xBF\xBD" "b");
}

}  // namespace
}  // namespace quorvel::base::json
