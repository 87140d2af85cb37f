#include "spore/doc_json_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::spore::json {
namespace {

base::Result<void> decodeBytes(const Element& e, std::vector<uint8_t>& out) {
  return DecodeList(e, out, "list", [](const Element& item, uint8_t& v) {
    return base::json::DecodeInteger(item, v, "list", "uint8");
  });
}

// simdjson counts at most 16,777,215 elements of an array; a longer list must
// still be sized by what it holds (it was sized by the saturated count and
// decoded past the vector's end). Elements are nulls (zero) with a marker at
// each end, which keeps the document and the parser small.
TEST(DecodeListTest, ArraysLongerThanTheParserCounts) {
  for (size_t n : {size_t{0x1000001}}) {
    std::string doc = "[7";
    doc.reserve(n * 5 + 16);
    const std::string nulls = [] {
      std::string s;
      for (int i = 0; i < 4096; ++i) s += ",null";
      return s;
    }();
    size_t i = 2;
    for (; i + 4096 <= n; i += 4096) doc += nulls;
    for (; i < n; ++i) doc += ",null";
    doc += ",9]";
    simdjson::dom::parser parser;
    auto root = base::json::Parse(parser, doc);
    ASSERT_TRUE(root.has_value()) << root.error().Text();
    std::vector<uint8_t> out;
    ASSERT_TRUE(decodeBytes(*root, out).has_value()) << n;
    ASSERT_EQ(out.size(), n);
    EXPECT_EQ(out.front(), 7);
    EXPECT_EQ(out[n / 2], 0);
    EXPECT_EQ(out.back(), 9) << n;
  }
}

TEST(DecodeListTest, InPlaceAndNull) {
  simdjson::dom::parser parser;
  std::vector<uint8_t> out = {1, 2, 3};
  auto root = base::json::Parse(parser, "[4,null]");
  ASSERT_TRUE(root.has_value());
  ASSERT_TRUE(decodeBytes(*root, out).has_value());
  EXPECT_EQ(out, (std::vector<uint8_t>{4, 2}));  // null keeps what element 1 held
  root = base::json::Parse(parser, "null");
  ASSERT_TRUE(decodeBytes(*root, out).has_value());
  EXPECT_TRUE(out.empty());
  root = base::json::Parse(parser, "{}");
  EXPECT_FALSE(decodeBytes(*root, out).has_value());
}

}  // namespace
}  // namespace quorvel::spore::json
