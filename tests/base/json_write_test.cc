#include "base/json_write.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(JsonWriteTest, ThreeForms) {
  struct Case {
    std::string in, canonical, wire, doc;
  } cases[] = {
      {"plain", "\"plain\"", "\"plain\"", "\"plain\""},
      {"a\nb\"c\\d\re\tf\bg\fh", R"("a\nb\"c\\d\re\tf\bg\fh")", R"("a\nb\"c\\d\re\tf\bg\fh")",
       R"("a\nb\"c\\d\re\tf\bg\fh")"},
      {std::string("\x01\x1f\x00", 3), std::string("\"\x01\x1f\x00\"", 5), R"("\u0001\u001f\u0000")",
       R"("\u0001\u001f\u0000")"},
      {"<>&", "\"<>&\"", "\"<>&\"", R"("\u003c\u003e\u0026")"},
      {"\xE2\x80\xA8|\xE2\x80\xA9", "\"\xE2\x80\xA8|\xE2\x80\xA9\"", "\"\xE2\x80\xA8|\xE2\x80\xA9\"",
       R"("\u2028|\u2029")"},
      {"\x7f", "\"\x7f\"", "\"\x7f\"", "\"\x7f\""},
      {"\xff\xC3\xA9", "\"\xff\xC3\xA9\"", "\"\xff\xC3\xA9\"", "\"\\ufffd\xC3\xA9\""},
  };
  // Each writer appends to an empty string, so the result holds exactly the quoted form with its
  // quotes.
  for (const auto& c : cases) {
    std::string canonical, wire, doc;
    AppendCanonicalJsonString(canonical, c.in);
    AppendWireJsonString(wire, c.in);
    AppendDocJsonString(doc, c.in);
    EXPECT_EQ(canonical, c.canonical) << c.in;
    EXPECT_EQ(wire, c.wire) << c.in;
    EXPECT_EQ(doc, c.doc) << c.in;
  }
}

}  // namespace
}  // namespace quorvel::base
