/*
 * Checks the hex, Base64 and SHA-256 helpers. Decoders return an empty optional or false for bad
 * input and never return part of a result.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(HexTest, RoundTripAndErrors) {
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10", 3)), "00ff10");
  EXPECT_EQ(HexDecode("00FFab").value(), std::string("\x00\xff\xab", 3));
  // Odd length is refused because three hex digits cannot make whole bytes.
  EXPECT_FALSE(HexDecode("abc").has_value());
  EXPECT_FALSE(HexDecode("zz").has_value());
  // HexDecodeFixed fills an array of a set size and needs exactly two digits per byte.
  std::array<unsigned char, 2> two;
  EXPECT_TRUE(HexDecodeFixed("beef", two));
  EXPECT_EQ(two[0], 0xbe);
  // Both too few digits ("bee", 3) and too many ("beefee", 6) are refused for the 2-byte array.
  EXPECT_FALSE(HexDecodeFixed("bee", two));
  EXPECT_FALSE(HexDecodeFixed("beefee", two));
}

TEST(Base64Test, StandardWithPaddingAndLenientDecode) {
  struct Case {
    std::string plain, encoded;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"\xfb\xff", "+/8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.plain), c.encoded);
    EXPECT_EQ(Base64Decode(c.encoded).value(), c.plain);
  }
  // Decoding also accepts the URL-safe alphabet ('-' and '_') and missing padding.
  EXPECT_EQ(Base64Decode("-_8").value(), "\xfb\xff");  // URL-safe, unpadded
  // One character holds only 6 bits, too few for a byte, so it fails.
  EXPECT_FALSE(Base64Decode("Z").has_value());
  EXPECT_FALSE(Base64Decode("Z!==").has_value());
}

TEST(Sha256Test, KnownDigests) {
  // Fixed expected digests of the empty string and of "abc", in lowercase hex.
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace quorvel::base
