/*
 * Checks the printf-like Format and the UTF-8 decoder beside it. Format handles width, precision,
 * flags and verbs, and turns a directive with no argument into a visible marker instead of
 * failing. String arguments are copied byte for byte, including NUL bytes and text that looks like
 * directives. DecodeUTF8 reads one code point at a byte offset and reports how many bytes it used.
 */
#include "base/format.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(FormatTest, Directives) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("%d-%d", 3, -7), "3--7"},
      {Format("%s|%-6s|%6s", "a", "ab", "ab"), "a|ab    |    ab"},
      {Format("%-5s|", "→x"), "→x   |"},  // width counts code points
      {Format("%.0f %.1f %.2f", 62.5, 31.25, 0.125), "62 31.2 0.12"},  // exact ties round to even
      {Format("%x %X %v", 255, 255u, 42), "ff FF 42"},
      {Format("%q", std::string_view("a\"b\n")), "\"a\\\"b\\n\""},
      {Format("100%%"), "100%"},
      {Format("%d"), "%!d(MISSING)"},
      {Format("%s", std::string("nul\0in", 6)), std::string("nul\0in", 6)},
      {Format("%t %v", true, false), "true false"},
      {Format("%05.1f", 3.14159), "003.1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(FormatTest, OutsideTextIsNeverAFormat) {
  std::string hostile = "%s%s%n%d";
  // The directives in an argument are never interpreted; only the first argument, the format
  // itself, is parsed.
  EXPECT_EQ(Format("%s", hostile), hostile);
}

// A bad sequence yields U+FFFD with width 1, so a caller moving forward by the width skips one
// byte and tries again. A real encoded U+FFFD keeps its full width 3.
TEST(FormatTest, UTF8Decoding) {
  struct Case {
    std::string in;
    uint32_t cp;
    size_t width;
  } cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA9", 0xE9, 2},
      {"\xE2\x86\x92", 0x2192, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC0\x80", 0xFFFD, 1},          // overlong
      {"\xED\xA0\x80", 0xFFFD, 1},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1},  // above U+10FFFF
      {"\xE2\x86", 0xFFFD, 1},          // truncated
      {"\x80", 0xFFFD, 1},
      {"\xEF\xBF\xBD", 0xFFFD, 3},  // a real U+FFFD
  };
  for (const auto& c : cases) {
    size_t w = 0;
    // Decoding starts at offset 0, and w is set by the call to the number of bytes the code point
    // used.
    EXPECT_EQ(DecodeUTF8(c.in, 0, w), c.cp) << c.in;
    EXPECT_EQ(w, c.width) << c.in;
  }
}

}  // namespace
}  // namespace quorvel::base
