/*
 * Tests of the tokenizer, which splits text into runs of word bytes, space bytes and single other
 * bytes and tags each token by its class: w1 to w5 by code-point length, space, punct, or empty.
 * digest checks that DigestAll, Split and Classes agree token for token. Text is read in 4096-byte
 * pieces and no run crosses a piece boundary. A max limit and a stopping callback both cut the
 * token stream short. classifyToken, the six-bit encoder, token elements and scanTokens are tested
 * on their own.
 */
#include "enzyme/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::enzyme {
namespace {

// A token's text and tag; the defaulted == lets whole token vectors be compared in one
// expectation.
struct Token {
  std::string text;
  std::string tag;
  bool operator==(const Token&) const = default;
};

// Lets gtest print tokens readably: a text over 40 bytes shows its length and then its first 40
// bytes, and any byte outside printable ASCII is shown as \x and its hex value.
std::ostream& operator<<(std::ostream& os, const Token& t) {
  os << "{";
  if (t.text.size() > 40) os << "(" << t.text.size() << " bytes) ";
  for (unsigned char c : t.text.substr(0, 40)) {
    if (c >= 0x20 && c < 0x7f) {
      os << c;
    } else {
      os << "\\x" << std::hex << static_cast<int>(c) << std::dec;
    }
  }
  return os << " " << t.tag << "}";
}

// The tokens of `text` as elements; the views of Text::Split and the classes
// of Text::Classes must give the same texts and tags.
std::vector<Token> digest(std::string_view text, int64_t max = 0) {
  std::vector<Token> out;
  for (const auto& e : Text().DigestAll(text, max)) {
    out.push_back({std::get<std::string>(e->Value()), std::string(e->Type())});
  }
  std::vector<Token> views;
  // The callback returns false once max views are held, which stops Split; with max 2 it returns
  // true after the first view (1 < 2) and false after the second (2 < 2). A max of zero or less
  // never stops it.
  Text::Split(text, [&](std::string_view t) {
    views.push_back({std::string(t), std::string(TokenClassName(classOfToken(t)))});
    return max <= 0 || static_cast<int64_t>(views.size()) < max;
  });
  // The elements' values and types must equal the split views and their classes, so the three
  // paths cannot drift apart.
  EXPECT_EQ(views, out);
  std::vector<TokenClass> classes = Text().Classes(text, max);
  EXPECT_EQ(classes.size(), out.size());
  for (size_t i = 0; i < std::min(classes.size(), out.size()); ++i) {
    EXPECT_EQ(TokenClassName(classes[i]), out[i].tag) << i;
  }
  return out;
}

// The cases show the length classes: 1 code point is w1, 2 to 3 is w2, 4 to 5 is w3, 6 to 8 is w4,
// and 9 or more is w5. An invalid byte counts as one, so "caf\xC3" is 4 long and w3.
TEST(TextDigest, SplitsAndTagsTokens) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<Token> want;
  };
  const std::vector<Case> cases = {
      {"sentence", "Hello, world!",
       {{"Hello", "w3"}, {",", "punct"}, {" ", "space"}, {"world", "w3"}, {"!", "punct"}}},
      {"digits", "I am 42", {{"I", "w1"}, {" ", "space"}, {"am", "w2"}, {" ", "space"}, {"42", "w2"}}},
      {"one space run", "a   \t\nb", {{"a", "w1"}, {"   \t\n", "space"}, {"b", "w1"}}},
      {"hyphens stay single", "--", {{"-", "punct"}, {"-", "punct"}}},
      {"word lengths", "abcde abcdef abcdefgh abcdefghi",
       {{"abcde", "w3"},
        {" ", "space"},
        {"abcdef", "w4"},
        {" ", "space"},
        {"abcdefgh", "w4"},
        {" ", "space"},
        {"abcdefghi", "w5"}}},
      {"letters and digits join", "x86_64", {{"x86", "w2"}, {"_", "punct"}, {"64", "w2"}}},
      // C3 is a word byte and joins the run; A9 is an other byte and stands alone.
      {"accented e splits", "caf\xC3\xA9", {{"caf\xC3", "w3"}, {"\xA9", "punct"}}},
      // A0 is a space byte for the splitter but, alone, not valid UTF-8.
      {"no-break space", "a\xC2\xA0" "b", {{"a\xC2", "w2"}, {"\xA0", "punct"}, {"b", "w1"}}},
      {"next-line byte run", "\x85\x85", {{"\x85\x85", "punct"}}},
      // C3 B5 is a whole letter inside one word run (all its bytes are word bytes).
      {"whole two-byte letter", "\xC3\xB5n", {{"\xC3\xB5n", "w2"}}},
      {"three-byte letter", "\xE0\xAA\xAA", {{"\xE0\xAA\xAA", "w1"}}},
      {"control byte", "a\x01" "b", {{"a", "w1"}, {"\x01", "punct"}, {"b", "w1"}}},
      {"nul byte", std::string("a\0b", 3), {{"a", "w1"}, {std::string(1, '\0'), "punct"}, {"b", "w1"}}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest(c.text), c.want) << c.label;
  }
}

// A run ends at each 4096-byte boundary: 5000 letters give 4096 and 904. In the space case bytes
// 4094 and 4095 end the first piece, so the four spaces split into two pairs.
TEST(TextDigest, RunsEndAtPieceBoundaries) {
  struct Case {
    std::string label;
    std::string text;
    std::vector<Token> want;
  };
  const std::vector<Case> cases = {
      {"5000 letters", std::string(5000, 'a'),
       {{std::string(4096, 'a'), "w5"}, {std::string(904, 'a'), "w5"}}},
      {"exactly one piece", std::string(4096, 'a'), {{std::string(4096, 'a'), "w5"}}},
      {"space run crosses", std::string(4094, 'a') + "    b",
       {{std::string(4094, 'a'), "w5"}, {"  ", "space"}, {"  ", "space"}, {"b", "w1"}}},
      // The two bytes of a letter fall on either side of the boundary: the first
      // ends the word run, the second is read alone in the next piece.
      {"letter cut at boundary", std::string(4095, 'a') + "\xC3\xB5",
       {{std::string(4095, 'a') + "\xC3", "w5"}, {"\xB5", "punct"}}},
      {"one-letter word after boundary", std::string(4096, 'a') + "b",
       {{std::string(4096, 'a'), "w5"}, {"b", "w1"}}},
      {"three pieces", std::string(8193, 'z'),
       {{std::string(4096, 'z'), "w5"}, {std::string(4096, 'z'), "w5"}, {"z", "w1"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest(c.text), c.want) << c.label;
  }
}

// A max above the token count (99 against 5) keeps all of them, and 0 or -1 means no limit.
TEST(TextDigest, MaxKeepsTheFirstTokens) {
  EXPECT_EQ(digest("Hello, world!", 2), (std::vector<Token>{{"Hello", "w3"}, {",", "punct"}}));
  EXPECT_EQ(digest("Hello, world!", 99).size(), 5u);
  EXPECT_EQ(digest("Hello, world!", 0).size(), 5u);
  EXPECT_EQ(digest("Hello, world!", -1).size(), 5u);
}

TEST(TextDigest, DigestStopsWhenAsked) {
  int calls = 0;
  // The callback returns true for calls 1 and 2 and false for call 3, so Digest stops after 3 of
  // the 7 tokens of "a b c d".
  Text().Digest("a b c d", [&](axiom::ElementPtr) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
}

// Letters and decimal digits (of any script) give a word class, white space gives space, and
// anything else gives punct. The cjk token is 2 code points and so w2.
TEST(ClassifyToken, FirstCodePointDecides) {
  struct Case {
    std::string label;
    std::string token;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"empty", "", "empty"},
      {"ascii letter", "a", "w1"},
      {"ascii digit", "7", "w1"},
      {"two", "ab", "w2"},
      {"three", "abc", "w2"},
      {"four", "abcd", "w3"},
      {"five", "abcde", "w3"},
      {"six", "abcdef", "w4"},
      {"eight", "abcdefgh", "w4"},
      {"nine", "abcdefghi", "w5"},
      {"accented letter counts once", "\xC3\xA9", "w1"},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87", "w2"},
      {"arabic-indic digit", "\xD9\xA3", "w1"},
      {"modifier letter", "\xCA\xB0", "w1"},
      {"vulgar fraction is not a decimal digit", "\xC2\xBD", "punct"},
      {"superscript two is not a decimal digit", "\xC2\xB2", "punct"},
      {"invalid bytes count one each", "a\xFF\xFE", "w2"},
      {"truncated sequence counts per byte", "a\xE4\xB8", "w2"},
      {"tab", "\t", "space"},
      {"valid no-break space", "\xC2\xA0", "space"},
      {"em space", "\xE2\x80\x83", "space"},
      {"ideographic space", "\xE3\x80\x80", "space"},
      {"lone A0", "\xA0", "punct"},
      {"lone 85", "\x85", "punct"},
      {"replacement character", "\xEF\xBF\xBD", "punct"},
      {"comma", ",", "punct"},
      {"emoji", "\xF0\x9F\x98\x80", "punct"},
      {"surrogate encoding is invalid", "\xED\xA0\x80", "punct"},
      {"overlong encoding is invalid", "\xC0\xAF", "punct"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classifyToken(c.token), c.want) << c.label;
  }
}

TEST(EncodeStringToHex, SixBitGroups) {
  struct Case {
    std::string input;
    std::vector<uint8_t> want;
  };
  // Each group is six bits of the input; a partial final group is zero-filled and the output is
  // padded with zero groups to a multiple of four. "a" is 0x61: 011000 gives 24, then 01 plus four
  // zero bits gives 16, then two padding zeros. "Hello" is 40 bits, so 7 groups plus one padding
  // group.
  const std::vector<Case> cases = {
      {"", {}},
      {"a", {24, 16, 0, 0}},
      {"abc", {24, 22, 9, 35}},
      {"Hello", {18, 6, 21, 44, 27, 6, 60, 0}},
      {"\xFF\xFF\xFF", {63, 63, 63, 63}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeStringToHex(c.input), c.want) << c.input;
  }
}

TEST(TokenElement, CarriesTokenFields) {
  auto e = makeTokenElement("Hello");
  // The element is a hexElement: its tag is the token's class, its hex tokens are
  // encodeStringToHex of the text, and OrigLen is the text's byte length.
  const auto& hex = dynamic_cast<const hexElement&>(*e);
  EXPECT_EQ(e->Type(), "w3");
  EXPECT_EQ(e->Value(), axiom::ElementValue(std::string("Hello")));
  EXPECT_EQ(hex.HexTokens(), (std::vector<uint8_t>{18, 6, 21, 44, 27, 6, 60, 0}));
  EXPECT_EQ(hex.OrigLen(), 5);
}

TEST(ScanTokens, EndOfInputFlagChangesNothing) {
  for (std::string_view data : {"abc def", "   x", "!!", "\xC3\xA9"}) {
    // Whether the end of input is flagged never changes the count scanTokens returns for these
    // inputs, and empty input gives 0.
    EXPECT_EQ(scanTokens(data, false), scanTokens(data, true)) << data;
  }
  EXPECT_EQ(scanTokens("", true), 0u);
}

}  // namespace
}  // namespace quorvel::enzyme
