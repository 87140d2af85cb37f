#include "base/json_decode.h"

#include <simdjson.h>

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

// Escapes of lone UTF-16 surrogates are bad text like invalid UTF-8: each
// becomes U+FFFD, while valid pairs and escaped backslashes stay as they are.
TEST(JsonDecodeTest, LoneSurrogateEscapesAreReplaced) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string_view doc;
    std::string want;
  } cases[] = {
      {R"({"s":"\ud800"})", fffd},
      {R"({"s":"\uDBFF"})", fffd},
      {R"({"s":"\udc00"})", fffd},
      {R"({"s":"a\ud800\u0041"})", "a" + fffd + "A"},
      {R"({"s":"\ud800\ud800\udc00"})", fffd + "\xF0\x90\x80\x80"},
      {R"({"s":"\udc00\ud800"})", fffd + fffd},
      {R"({"s":"\ud83d\ude00"})", "\xF0\x9F\x98\x80"},
      {R"({"s":"\\ud800"})", "\\ud800"},
      {R"({"s":"x\ud800","t":"\"\ud800"})", "x" + fffd},
      {"{\"s\":\"\xff\\ud800\"}", fffd + fffd},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    auto root = Parse(parser, c.doc);
    ASSERT_TRUE(root.has_value()) << c.doc << ": " << root.error().Text();
    std::string s;
    ASSERT_TRUE(DecodeString((*root)["s"].value(), s, "s").has_value()) << c.doc;
    EXPECT_EQ(s, c.want) << c.doc;
  }
  // Other bad escapes still fail.
  simdjson::dom::parser parser;
  EXPECT_FALSE(Parse(parser, R"({"s":"\ud80"})").has_value());
  EXPECT_FALSE(Parse(parser, R"({"s":"\x"})").has_value());
}

// A number that does not fit its field is quoted as the document writes it.
TEST(JsonDecodeTest, NumberErrorsQuoteTheDocument) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {R"({"num":1e0})", "cannot unmarshal number 1e0 into num of type int64"},
      {R"({"num":1.0})", "cannot unmarshal number 1.0 into num of type int64"},
      {R"({"num":1E+2})", "cannot unmarshal number 1E+2 into num of type int64"},
      {R"({"num":9223372036854775808})", "cannot unmarshal number 9223372036854775808 into num of type int64"},
      // Numbers inside strings and earlier numbers do not shift the count.
      {R"({"x":["-12\"3", 4, {"y": -5.5e3}], "denom": 7, "num": 2.50})",
       "cannot unmarshal number 2.50 into num of type int64"},
  };
  for (const auto& c : cases) {
    auto got = decodePair(c.doc);
    ASSERT_FALSE(got.has_value()) << c.doc;
    EXPECT_EQ(got.error().Text(), c.want) << c.doc;
  }
  // The same through the in-place parse, and for unsigned fields.
  simdjson::dom::parser parser;
  std::string doc = R"({"a":[0.5, 1, -1, 300, 5e-1]})";
  doc.reserve(doc.size() + 64);
  auto root = ParseInPlace(parser, doc);
  ASSERT_TRUE(root.has_value());
  simdjson::dom::array arr = (*root)["a"].get_array().value_unsafe();
  const char* want[] = {"0.5", "", "-1", "300", "5e-1"};
  size_t i = 0;
  for (Element e : arr) {
    uint8_t v = 0;
    auto r = DecodeInteger(e, v, "a", "uint8");
    if (want[i][0] == 0) {
      EXPECT_TRUE(r.has_value()) << i;
    } else {
      ASSERT_FALSE(r.has_value()) << i;
      EXPECT_EQ(r.error().Text(), std::string("cannot unmarshal number ") + want[i] + " into a of type uint8");
    }
    ++i;
  }
}

}  // namespace
}  // namespace quorvel::base::json
