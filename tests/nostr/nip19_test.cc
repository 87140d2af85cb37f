/*
 * Tests the bech32 and NIP-19 helpers: the checksum, bit regrouping, encoding, key decoding,
 * building nevent references and reading event references back. The local helpers undo an encoding
 * by hand. They map each character to its 5-bit group, check the last six groups against
 * bech32Checksum, and regroup the rest to bytes with convertBits. This lets the tests compare the
 * raw record inside a reference with byte strings built entry by entry. Failure cases are checked
 * by their exact error text.
 */
#include "nostr/nip19.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace quorvel::nostr {
namespace {

// The position of each character is its 5-bit value, so 'q' is 0, 'u' is 28 and 'l' is 31.
constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
const std::string kZeroID(64, '0');
const std::string kAuthor = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";

// A character outside the alphabet makes find return npos, which narrows to 255. Callers pass only
// encoder output or published vectors.
std::vector<uint8_t> groupsOf(std::string_view chars) {
  std::vector<uint8_t> out;
  for (char c : chars) out.push_back(static_cast<uint8_t>(kCharset.find(c)));
  return out;
}

// The record inside a reference: the data characters back to bytes, with the
// checksum checked first.
std::vector<uint8_t> recordOf(const std::string& ref) {
  // The last '1' is taken as the separator because a prefix may contain '1' and the alphabet never
  // does.
  size_t sep = ref.rfind('1');
  std::string hrp = ref.substr(0, sep);
  std::vector<uint8_t> groups = groupsOf(std::string_view(ref).substr(sep + 1));
  // The final six groups are the checksum, so a reference needs at least six data characters here.
  std::vector<uint8_t> data(groups.begin(), groups.end() - 6);
  EXPECT_EQ(bech32Checksum(hrp, data), std::vector<uint8_t>(groups.end() - 6, groups.end())) << ref;
  // No padding is allowed on the way back: leftover bits must be fewer than five and all zero, or
  // the conversion fails.
  auto bytes = convertBits(data, 5, 8, false);
  EXPECT_TRUE(bytes.has_value()) << ref;
  // On a failed conversion this returns an empty record, so the caller's comparison fails instead
  // of throwing.
  return bytes.value_or(std::vector<uint8_t>{});
}

// Relay URLs appear in the record as their raw bytes, with no terminator.
std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Reads two digits per byte. It is given only valid hex of even length, since stoi throws on a
// non-hex pair.
std::vector<uint8_t> hexBytes(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// The record is the id entry (0, 32, then 32 zero bytes) followed by the kind entry (3, 4, 0, 0,
// 0, 1), 40 bytes in all. 320 bits make 64 groups, and 7 prefix characters plus 64 plus 6 checksum
// characters give 77.
TEST(NeventTest, ZeroIdVector) {
  auto ref = Nevent(kZeroID, {}, "", 1);
  ASSERT_TRUE(ref.has_value()) << ref.error().Text();
  EXPECT_EQ(*ref, "nevent1qqsqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqrqsqqqqqpj6hfhf");
  EXPECT_EQ(ref->size(), 77u);
}

// Entry types as the cases use them: 0 is the id, 1 a relay with a one-byte length, 2 the 32-byte
// author, and 3 the kind as four big-endian bytes. For example, 10002 is 0x2712, written as 0, 0,
// 0x27, 0x12.
TEST(NeventTest, RecordLayout) {
  const std::string id = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    const char* label;
    std::vector<std::string> relays;
    std::string author;
    int64_t kind;
    std::vector<uint8_t> want;  // after the id entry
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::string longRelay = "wss://" + std::string(249, 'a');  // 255 bytes: still fits
  // Authors are kept only when they are exactly 64 hex digits, in either case. Kinds are cut to
  // their low 32 bits, so -1 becomes four 0xff bytes.
  std::vector<Case> cases = {
      {"kind 10002", {}, "", 10002, {3, 4, 0, 0, 0x27, 0x12}},
      {"relays in order, then author, then kind",
       {"wss://a.example", "wss://b"},
       kAuthor,
       1,
       cat({{1, 15}, bytesOf("wss://a.example"), {1, 7}, bytesOf("wss://b"), {2, 32}, hexBytes(kAuthor),
            {3, 4, 0, 0, 0, 1}})},
      {"empty relay hint keeps its entry", {""}, "", 1, {1, 0, 3, 4, 0, 0, 0, 1}},
      {"author of 63 digits left out", {"wss://b"}, kAuthor.substr(0, 63), 1,
       cat({{1, 7}, bytesOf("wss://b"), {3, 4, 0, 0, 0, 1}})},
      {"author of 66 digits left out", {}, kAuthor + "00", 1, {3, 4, 0, 0, 0, 1}},
      {"author not hex left out", {}, "zz" + kAuthor.substr(2), 1, {3, 4, 0, 0, 0, 1}},
      {"upper-case author accepted", {}, "F9308A019258C31049344F85F89D5229B531C845836F99B08601F113BCE036F9", 0,
       cat({{2, 32}, hexBytes(kAuthor), {3, 4, 0, 0, 0, 0}})},
      {"255-byte relay kept", {longRelay}, "", 1, cat({{1, 255}, bytesOf(longRelay), {3, 4, 0, 0, 0, 1}})},
      {"256-byte relay skipped", {"x" + longRelay, "wss://b"}, "", 1,
       cat({{1, 7}, bytesOf("wss://b"), {3, 4, 0, 0, 0, 1}})},
      {"kind keeps its low 32 bits", {}, "", (int64_t{1} << 32) + 0x01020304, {3, 4, 1, 2, 3, 4}},
      {"negative kind", {}, "", -1, {3, 4, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    auto ref = Nevent(id, c.relays, c.author, c.kind);
    ASSERT_TRUE(ref.has_value()) << c.label << ": " << ref.error().Text();
    EXPECT_TRUE(ref->starts_with("nevent1")) << c.label;
    // The prefix letters are already in the alphabet, so the separator '1' is the only character
    // this adds.
    EXPECT_EQ(ref->find_first_not_of(std::string(kCharset) + "1nevent"), std::string::npos) << c.label;
    // Every expected record begins with the id entry; each case supplies the entries after it.
    std::vector<uint8_t> want = cat({{0, 32}, hexBytes(id), c.want});
    EXPECT_EQ(recordOf(*ref), want) << c.label;
  }
}

// Wrong lengths (62, 63, 65, 66, empty) and a non-hex digit all give the same error, even with a
// valid author.
TEST(NeventTest, InvalidIdFails) {
  for (const std::string& id : {std::string(63, '0'), std::string(65, '0'), std::string(66, '0'),
                                std::string(62, '0'), std::string(), "g" + std::string(63, '0')}) {
    auto ref = Nevent(id, {}, kAuthor, 1);
    ASSERT_FALSE(ref.has_value()) << id;
    EXPECT_EQ(ref.error().Text(), "invalid event id hex") << id;
  }
}

// Valid strings from BIP-173: the checksum of the part after the last "1"
// must equal the last six characters.
TEST(Bech32Test, Bip173Checksums) {
  // In "a12uel5l" the separator is at index 1 and all six remaining characters are checksum, so
  // the data is empty. The long vector's prefix contains '1', which is why rfind is used below.
  for (std::string s : {"a12uel5l", "abcdef1qpzry9x8gf2tvdw0s3jn54khce6mua7lmqqqxw",
                        "split1checkupstagehandshakeupstreamerranterredcaperred2y9e3w",
                        "an83characterlonghumanreadablepartthatcontainsthenumber1andtheexcludedcharactersbio1tt5tgs"}) {
    size_t sep = s.rfind('1');
    std::vector<uint8_t> groups = groupsOf(std::string_view(s).substr(sep + 1));
    std::vector<uint8_t> data(groups.begin(), groups.end() - 6);
    std::vector<uint8_t> sum(groups.end() - 6, groups.end());
    EXPECT_EQ(bech32Checksum(s.substr(0, sep), data), sum) << s;
  }
}

TEST(Bech32Test, EncodeRegroupsBytes) {
  // 0xff 0x00 -> 11111 11100 00000 0(pad 0000) -> "l", "u", "q", "q"
  auto got = bech32Encode("x", std::vector<uint8_t>{0xff, 0x00});
  ASSERT_TRUE(got.has_value());
  std::vector<uint8_t> groups = {31, 28, 0, 0};
  std::string want = "x1luqq";
  // The expected checksum comes from bech32Checksum over the groups worked out by hand,
  // independent of how the encoder regroups.
  for (uint8_t g : bech32Checksum("x", groups)) want += kCharset[g];
  EXPECT_EQ(*got, want);
  // The empty data set gives only the checksum.
  EXPECT_EQ(bech32Encode("a", {}).value_or(""), "a12uel5l");
}

TEST(ConvertBitsTest, Regrouping) {
  struct Case {
    const char* label;
    std::vector<uint8_t> in;
    int from, to;
    bool pad;
    std::vector<uint8_t> want;
    const char* wantError;
  };
  // For 5 to 8 without padding: {0, 0} is 10 bits, giving one byte and 2 zero bits dropped. {0, 1}
  // leaves the bits 01, which are not zero. {0, 0, 0} leaves 7 bits and {0} leaves 5; five or more
  // leftover bits count as a whole excess group.
  std::vector<Case> cases = {
      {"8 to 5 padded", {0xff}, 8, 5, true, {31, 28}, nullptr},
      {"8 to 5 exact", {0, 0, 0, 0, 0}, 8, 5, true, {0, 0, 0, 0, 0, 0, 0, 0}, nullptr},
      {"empty", {}, 8, 5, true, {}, nullptr},
      {"5 to 8 exact", {31, 28}, 5, 8, false, {0xff}, nullptr},
      {"5 to 8 zero remainder dropped", {0, 0}, 5, 8, false, {0}, nullptr},
      {"5 to 8 non-zero padding", {0, 1}, 5, 8, false, {}, "non-zero padding"},
      {"5 to 8 excess padding", {0, 0, 0}, 5, 8, false, {}, "excess padding"},
      {"5 to 8 one group is excess", {0}, 5, 8, false, {}, "excess padding"},
      {"5 to 8 padded", {1}, 5, 8, true, {8}, nullptr},
  };
  for (const auto& c : cases) {
    auto got = convertBits(c.in, c.from, c.to, c.pad);
    if (c.wantError) {
      ASSERT_FALSE(got.has_value()) << c.label;
      EXPECT_EQ(got.error().Text(), c.wantError) << c.label;
    } else {
      ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().Text();
      EXPECT_EQ(*got, c.want) << c.label;
    }
  }

  // Values wrap modulo 256. The 37 bytes are 296 bits, which become 60 groups with 4 zero padding
  // bits. Four is under five, so the unpadded reverse conversion must restore the bytes exactly.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 37; ++i) bytes.push_back(static_cast<uint8_t>(i * 97 + 13));
  auto five = convertBits(bytes, 8, 5, true);
  ASSERT_TRUE(five.has_value());
  EXPECT_EQ(convertBits(*five, 5, 8, false).value_or(std::vector<uint8_t>{}), bytes);
}

// The NIP-19 example key; upper case is the same string, mixed case and
// damaged strings are refused.
TEST(Bech32KeyTest, DecodesNsecAndRefusesTheRest) {
  const std::string nsec = "nsec1vl029mgpspedva04g90vltkh6fvh240zqtv9k0t9af8935ke9laqsnlfe5";
  const std::string hex = "67dea2ed018072d675f5415ecfaed7d2597555e202d85b3d65ea4e58d2d92ffa";
  std::string upper = nsec;
  // The whole string is upper-cased, which must decode to the same key.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& s : {nsec, upper}) {
    auto got = DecodeBech32Key(s, "nsec");
    ASSERT_TRUE(got.has_value()) << s << ": " << got.error().Text();
    std::string h;
    // Writes each byte as hex, high nibble first, for comparison with the expected key.
    for (uint8_t b : *got) h += "0123456789abcdef"[b >> 4], h += "0123456789abcdef"[b & 15];
    EXPECT_EQ(h, hex);
  }
  std::string damaged = nsec;
  // The character is always changed (to 'p' unless it was already 'q'), so the checksum no longer
  // matches.
  damaged[20] = damaged[20] == 'q' ? 'p' : 'q';
  std::string mixed = nsec;
  // Index 10 holds a letter, so a single upper-case character makes the string mixed case. That is
  // refused before any checksum test.
  mixed[10] = static_cast<char>(std::toupper(static_cast<unsigned char>(mixed[10])));
  const std::vector<uint8_t> short16(16, 1);
  struct Case {
    std::string text, hrp, error;
  };
  // The last case is a well-formed string with a valid checksum, refused only because its 16 bytes
  // are not a 32-byte key.
  const Case cases[] = {
      {damaged, "nsec", "bad checksum"},
      {mixed, "nsec", "invalid bech32"},
      {nsec, "npub", "not npub"},
      {"nsec1", "nsec", "not nsec"},
      {"nsec1b" + nsec.substr(6), "nsec", "invalid bech32"},  // 'b' is not in the alphabet
      {bech32Encode("nsec", short16).value(), "nsec", "not 32 bytes"},
  };
  for (const auto& c : cases) {
    auto got = DecodeBech32Key(c.text, c.hrp);
    ASSERT_FALSE(got.has_value()) << c.text;
    EXPECT_EQ(got.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::nostr

namespace quorvel::nostr {
namespace {

// References read back: what Nevent writes, a note reference, and the
// malformed ones a stranger's note may carry.
TEST(EventRefTest, ReadsNoteAndNeventReferences) {
  // The ids use 'c' digits so the note below, made of 0xcc bytes, decodes to the same id.
  const std::string id(64, 'c'), author(64, 'd');
  const std::vector<std::string> relays = {"wss://one.example", "wss://two.example"};
  auto nevent = Nevent(id, relays, author, 1);
  ASSERT_TRUE(nevent.has_value());
  auto got = DecodeEventRef(*nevent);
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->id, id);
  EXPECT_EQ(got->relays, relays);
  EXPECT_EQ(got->author, author);

  auto note = bech32Encode("note", std::vector<uint8_t>(32, 0xcc));
  ASSERT_TRUE(note.has_value());
  auto plain = DecodeEventRef(*note);
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->id, id);
  EXPECT_TRUE(plain->relays.empty());

  // Changing the last character breaks only the checksum.
  std::string broken = *nevent;
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  struct Case {
    std::string text, error;
  };
  const Case cases[] = {
      {broken, "bad checksum"},
      {"npub1" + nevent->substr(7), "not a note reference"},
      {*bech32Encode("note", std::vector<uint8_t>(31, 1)), "no event id"},
      {*bech32Encode("nevent", std::vector<uint8_t>{1, 3, 'a', 'b', 'c'}), "no event id"},  // a relay, no id
      {"note1", "not a note reference"},
  };
  for (const auto& c : cases) {
    auto r = DecodeEventRef(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().Text(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::nostr
