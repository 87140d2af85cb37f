/*
 * Tests the JSON form of Ratio. AppendJson and AppendJsonIndented append an object with "num" and
 * "denom" to an existing string. DecodeJson fills a Ratio from an element parsed by
 * base::json::Parse and reports failures under a caller-given field path. The decode table shows
 * that keys match case-insensitively and a repeated key's last value wins. Absent or null keys
 * leave fields untouched, and a failed decode leaves the target unchanged.
 */
#include "ratio/ratio_json.h"

#include <simdjson.h>

#include <gtest/gtest.h>

#include <limits>

namespace quorvel::ratio {
namespace {

TEST(RatioJsonTest, Writes) {
  std::string out = "x:";
  // The text is appended after the existing "x:", and the pair is written as given, not
  // normalised.
  AppendJson(out, Ratio{3, 10});
  EXPECT_EQ(out, R"(x:{"num":3,"denom":10})");

  out.clear();
  // A zero denominator and the most negative int64 are written verbatim.
  AppendJson(out, Ratio{std::numeric_limits<int64_t>::min(), 0});
  EXPECT_EQ(out, R"({"num":-9223372036854775808,"denom":0})");

  out.clear();
  // The argument is the closing brace's indentation; each key gets two more spaces, six here.
  AppendJsonIndented(out, Ratio{-1, 2}, "    ");
  EXPECT_EQ(out, "{\n      \"num\": -1,\n      \"denom\": 2\n    }");
}

struct DecodeCase {
  const char* doc;
  bool ok;
  Ratio want;
};

TEST(RatioJsonTest, Decodes) {
  const DecodeCase cases[] = {
      {R"({"num":3,"denom":10})", true, {3, 10}},
      {R"({"num":2,"denom":4})", true, {2, 4}},  // not normalised
      {R"({"Num":1,"DENOM":-2})", true, {1, -2}},
      {R"({"num":1,"num":5,"denom":3})", true, {5, 3}},
      {R"({"denom":7})", true, {9, 7}},       // a missing key leaves the field
      {R"({"num":null,"denom":2})", true, {9, 2}},
      {R"(null)", true, {9, 9}},              // null leaves the whole value
      {R"({"num":1,"x":"y"})", true, {1, 9}},
      {R"({"num":1.5,"denom":2})", false, {}},
      {R"({"num":"1","denom":2})", false, {}},
      {R"({"num":1,"denom":9223372036854775808})", false, {}},
      {R"([1,2])", false, {}},
      {R"(5)", false, {}},
  };
  for (const auto& c : cases) {
    simdjson::dom::parser parser;
    auto root = base::json::Parse(parser, c.doc);
    ASSERT_TRUE(root.has_value()) << c.doc;
    // Starting from {9, 9} makes untouched fields visible: a 9 in a wanted value means that field
    // was left alone.
    Ratio r{9, 9};
    auto got = DecodeJson(*root, r, "Node.lock_in");
    ASSERT_EQ(got.has_value(), c.ok) << c.doc;
    if (c.ok) {
      EXPECT_EQ(r, c.want) << c.doc;
    } else {
      EXPECT_EQ(r, (Ratio{9, 9})) << "a failed decode leaves the value: " << c.doc;
    }
  }
}

TEST(RatioJsonTest, ErrorsNameTheField) {
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, R"({"num":"1"})");
  ASSERT_TRUE(root.has_value());
  Ratio r;
  auto got = DecodeJson(*root, r, "Spore.fitness");
  ASSERT_FALSE(got.has_value());
  // A field error extends the given path with the key and names the type int64.
  EXPECT_EQ(got.error().Text(), "cannot unmarshal string into Spore.fitness.num of type int64");

  root = base::json::Parse(parser, R"("x")");
  ASSERT_TRUE(root.has_value());
  got = DecodeJson(*root, r, "Spore.fitness");
  ASSERT_FALSE(got.has_value());
  // A non-object root names the bare path with type ratio.Ratio.
  EXPECT_EQ(got.error().Text(), "cannot unmarshal string into Spore.fitness of type ratio.Ratio");
}

TEST(RatioJsonTest, RoundTrip) {
  for (Ratio r : {Ratio{}, Zero, One, Ratio{-3, 7}, Ratio{std::numeric_limits<int64_t>::max(), 2}}) {
    std::string text;
    AppendJson(text, r);
    simdjson::dom::parser parser;
    auto root = base::json::Parse(parser, text);
    ASSERT_TRUE(root.has_value()) << text;
    // Starting from {1, 1} means a field not decoded would fail the comparison.
    Ratio back{1, 1};
    ASSERT_TRUE(DecodeJson(*root, back, "r").has_value()) << text;
    EXPECT_EQ(back, r) << text;
  }
}

}  // namespace
}  // namespace quorvel::ratio
