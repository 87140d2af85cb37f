/*
 * Tests the docfields codec, where each struct is described by a Record listing its members by
 * JSON name as Member or OmitEmpty entries. Each Record is returned by a DocFields overload that
 * takes a pointer to its type. Sample holds Inner directly, optionally and in a list, so every one
 * of those paths is checked against Inner's record. The tests check compact and indented encoding,
 * a round trip through decode, the decode rules and exact error texts, and per-element budget
 * charging.
 */
#include "spore/doc_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::spore::docfields {
namespace {

// A record of every kind of field the codec handles, with a nested record
// both held directly and optionally.
struct Inner {
  std::string Name;
  uint16_t Weight = 0;
};

struct Sample {
  int64_t Count = 0;
  uint8_t Small = 0;
  std::string Label;                            // left out when empty
  bool Flag = false;                            // left out when false
  // An unset Ratio encodes as {"num":0,"denom":0}, as the empty case shows.
  ratio::Ratio Share;
  std::optional<std::vector<int32_t>> Maybe;    // null when absent
  std::vector<std::string> Names;               // left out when empty
  // Always written as a full three-element array; on decode, elements past the third are ignored,
  // as the 300 case shows.
  std::array<uint8_t, 3> Fixed{};
  Inner Core;
  std::optional<Inner> Extra;                   // null when absent
  // Written as [] even when the list is empty.
  std::vector<Inner> Items;                     // always written
};

// Weight is left out when it is 0, so an Inner of {"c", 0} encodes as {"name":"c"}. NamedAs fixes
// the error path to "Sample.inner" wherever Inner is held, whether as core, extra or an item.
const Record<Inner>& DocFields(const Inner*) {
  static const Record<Inner> fields =
      Record<Inner>("Inner", "test.Inner", {Member<&Inner::Name>("name"), OmitEmpty<&Inner::Weight>("weight")})
          .NamedAs("Sample.inner");
  return fields;
}

// The encoder writes the fields in the order they are listed here, not alphabetically.
const Record<Sample>& DocFields(const Sample*) {
  using S = Sample;
  static const Record<S> fields(
      "Sample", "test.Sample",
      {Member<&S::Count>("count"), Member<&S::Small>("small"), OmitEmpty<&S::Label>("label"),
       OmitEmpty<&S::Flag>("flag"), Member<&S::Share>("share"), Member<&S::Maybe>("maybe"),
       OmitEmpty<&S::Names>("names"), Member<&S::Fixed>("fixed"), Member<&S::Core>("core"),
       Member<&S::Extra>("extra"), Member<&S::Items>("items")});
  return fields;
}

// When indent is true, the output is pretty-printed with two spaces per level; when false, it is
// compact with no whitespace.
std::string encode(const Sample& s, bool indent) {
  std::string out;
  DocEncoder enc(out, indent);
  Write(enc, s);
  return out;
}

// Parse errors and field errors are both returned as failures. The root name "Sample" becomes the
// first part of every error path, for example Sample.count.
Result<Sample> decode(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, text);
  if (!root) return base::Fail(root.error());
  Sample s;
  if (auto r = Read(*root, s, "Sample"); !r) return base::Fail(r.error());
  return s;
}

TEST(DocFieldsTest, EncodesInFieldOrderWithOmissions) {
  Sample full;
  full.Count = -5;
  full.Small = 255;
  full.Label = "a<b";
  full.Flag = true;
  full.Share = ratio::New(3, 4);
  full.Maybe = std::vector<int32_t>{};
  full.Names = {"x", ""};
  full.Fixed = {1, 2, 3};
  full.Core = {"c", 0};
  full.Extra = Inner{"e", 7};
  full.Items = {{"i", 1}};
  struct Case {
    const char* label;
    Sample sample;
    std::string compact;
  };
  const Case cases[] = {
      {"empty: omittable fields left out, absent list and record null, empty list []",
       Sample{},
       R"({"count":0,"small":0,"share":{"num":0,"denom":0},"maybe":null,"fixed":[0,0,0],"core":{"name":""},)"
       R"("extra":null,"items":[]})"},
      {"every field set",
       full,
       R"({"count":-5,"small":255,"label":"a\u003cb","flag":true,"share":{"num":3,"denom":4},"maybe":[],)"
       R"("names":["x",""],"fixed":[1,2,3],"core":{"name":"c"},"extra":{"name":"e","weight":7},)"
       R"("items":[{"name":"i","weight":1}]})"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.sample, false), c.compact) << c.label;

  // Nested objects and arrays each add one level of indent, while the empty items list stays as []
  // on one line.
  Sample small;
  small.Maybe = std::vector<int32_t>{4};
  EXPECT_EQ(encode(small, true),
            "{\n  \"count\": 0,\n  \"small\": 0,\n  \"share\": {\n    \"num\": 0,\n    \"denom\": 0\n  },\n"
            "  \"maybe\": [\n    4\n  ],\n  \"fixed\": [\n    0,\n    0,\n    0\n  ],\n"
            "  \"core\": {\n    \"name\": \"\"\n  },\n  \"extra\": null,\n  \"items\": []\n}");
}

// Uses edge values: INT64_MIN, INT32_MAX, a negative ratio numerator, and 65535 for the uint16
// weight.
TEST(DocFieldsTest, DecodesWhatItEncodes) {
  Sample s;
  s.Count = INT64_MIN;
  s.Small = 9;
  s.Label = "l\xff";
  s.Share = ratio::New(-1, 2);
  s.Maybe = std::vector<int32_t>{INT32_MAX, -1};
  s.Names = {"n"};
  s.Fixed = {0, 255, 1};
  s.Core = {"core", 65535};
  s.Items = {{"a", 1}, {"b", 0}};
  // Sample has no equality operator, so both records are compared by their indented encoding.
  auto back = decode(encode(s, false));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  s.Label = "l\xef\xbf\xbd";  // invalid UTF-8 is written, and read back, as U+FFFD
  EXPECT_EQ(encode(*back, true), encode(s, true));
}

// Each case decodes one document; `want` is the error text, or empty for
// success, when `check` looks at the decoded record.
TEST(DocFieldsTest, DecodeRulesAndErrors) {
  // check is null for the failing cases and is only called when want is empty.
  struct Case {
    const char* json;
    std::string want;
    bool (*check)(const Sample&);
  };
  // Unknown keys are skipped, including nested ones. Key matching ignores case and the last
  // matching key wins, so "COUNT":1 then "Count":2 gives 2. Null leaves a plain field unchanged
  // but clears an optional. A top-level null gives all defaults. Number errors quote the number's
  // text, while errors for other JSON types name only the kind.
  const Case cases[] = {
      {R"({"count": 5, "unknown": [1, {"x": 2}]})", "", [](const Sample& s) { return s.Count == 5; }},
      {R"({"COUNT": 1, "Count": 2})", "", [](const Sample& s) { return s.Count == 2; }},
      {R"({"count": 1, "count": null})", "", [](const Sample& s) { return s.Count == 1; }},
      {R"({"maybe": [1], "maybe": null})", "", [](const Sample& s) { return !s.Maybe.has_value(); }},
      {R"({"maybe": []})", "", [](const Sample& s) { return s.Maybe && s.Maybe->empty(); }},
      {R"({"fixed": [7, 8, 9, 300]})", "", [](const Sample& s) { return s.Fixed == std::array<uint8_t, 3>{7, 8, 9}; }},
      {R"({"fixed": [7], "FIXED": [1, 2]})", "",
       [](const Sample& s) { return s.Fixed == std::array<uint8_t, 3>{1, 2, 0}; }},
      {R"({"extra": {"name": "e"}, "extra": null})", "", [](const Sample& s) { return !s.Extra.has_value(); }},
      {R"({"items": [null, {"weight": 3}]})", "",
       [](const Sample& s) { return s.Items.size() == 2 && s.Items[1].Weight == 3; }},
      {R"({"core": null, "core": {"name": "n"}})", "", [](const Sample& s) { return s.Core.Name == "n"; }},
      {"null", "", [](const Sample& s) { return s.Count == 0; }},
      {"[]", "cannot unmarshal array into Sample of type test.Sample", nullptr},
      {R"({"count": "1"})", "cannot unmarshal string into Sample.count of type int64", nullptr},
      {R"({"count": 1.0})", "cannot unmarshal number 1.0 into Sample.count of type int64", nullptr},
      {R"({"small": 256})", "cannot unmarshal number 256 into Sample.small of type uint8", nullptr},
      {R"({"flag": 1})", "cannot unmarshal number into Sample.flag of type bool", nullptr},
      {R"({"share": []})", "cannot unmarshal array into Sample.share of type ratio.Ratio", nullptr},
      {R"({"maybe": [2147483648]})", "cannot unmarshal number 2147483648 into Sample.maybe of type int32", nullptr},
      {R"({"names": "x"})", "cannot unmarshal string into Sample.names of type array", nullptr},
      {R"({"names": [1]})", "cannot unmarshal number into Sample.names of type string", nullptr},
      {R"({"fixed": [-1]})", "cannot unmarshal number -1 into Sample.fixed of type uint8", nullptr},
      {R"({"fixed": {}})", "cannot unmarshal object into Sample.fixed of type uint8", nullptr},
      {R"({"core": {"weight": 65536}})", "cannot unmarshal number 65536 into Inner.weight of type uint16", nullptr},
      // A record fixed to one field name (NamedAs) uses it wherever it is held.
      {R"({"core": 1})", "cannot unmarshal number into Sample.inner of type test.Inner", nullptr},
      {R"({"items": [true]})", "cannot unmarshal bool into Sample.inner of type test.Inner", nullptr},
      {R"({"extra": "e"})", "cannot unmarshal string into Sample.inner of type test.Inner", nullptr},
  };
  for (const Case& c : cases) {
    auto got = decode(c.json);
    if (c.want.empty()) {
      ASSERT_TRUE(got.has_value()) << c.json << ": " << got.error().Text();
      EXPECT_TRUE(c.check(*got)) << c.json;
    } else {
      ASSERT_FALSE(got.has_value()) << c.json;
      EXPECT_EQ(got.error().Text(), c.want) << c.json;
    }
  }
}

// A field marked Charging charges the installed budget per element before
// decoding it, so a long list is refused before it is built.
TEST(DocFieldsTest, ChargingFieldsPayPerElement) {
  struct Listed {
    std::vector<int64_t> Values;
  };
  // Each element of values charges 1 MiB (1 << 20) against the installed budget before that
  // element is decoded.
  static const Record<Listed> fields("Listed", "test.Listed",
                                     {Member<&Listed::Values>("values").Charging(uint64_t{1} << 20)});
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, R"({"values": [1, 2]})");
  ASSERT_TRUE(root.has_value());
  base::json::Budget budget(0);  // the floor: 1 MiB
  {
    // The budget applies only while this scope lives, so the read after the block runs with no
    // budget.
    base::json::BudgetScope scope(budget);
    Listed l;
    // Two elements charge 2 MiB against the 1 MiB floor, so the read fails.
    auto r = fields.Read(*root, l, "Listed");
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().Text().starts_with("document too large")) << r.error().Text();
    // The charge comes before the element is stored, so nothing is kept in Values.
    EXPECT_TRUE(l.Values.empty());
  }
  Listed unbounded;  // no budget installed: nothing is charged
  ASSERT_TRUE(fields.Read(*root, unbounded, "Listed").has_value());
  EXPECT_EQ(unbounded.Values, (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace quorvel::spore::docfields
