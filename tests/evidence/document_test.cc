/*
 * Round-trips a small Model through EncodeModel and DecodeModel, and feeds the decoder damaged
 * documents to check each refusal message. The offsets used here trace the layout: an 8-byte
 * magic, then little-endian u32 version, groups and tableBits at 8, 12 and 16, and 8-byte scale
 * and bias from 20. A u32 provenance length and its text follow, then a u32 count, then one 8-byte
 * entry for each non-zero weight: a u32 index and a 4-byte value, in ascending index order.
 */
#include "evidence/document.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>

namespace quorvel::evidence {
namespace {

// Only slots 3 and 1023 are non-zero, and 1023 is the last slot of the 2^10 table, so the encoding
// must handle the top index.
Model smallModel() {
  Model m;
  m.groups = kWordUnigrams | kSurface;
  m.tableBits = 10;
  m.scale = 1.5;
  m.bias = -0.25;
  m.provenance = "made for a test\n";
  m.weights.assign(1 << 10, 0.0f);
  m.weights[3] = 0.5f;
  m.weights[1023] = -2.0f;
  return m;
}

// Writes v little-endian, low byte first, over four bytes already in s. The caller must keep at+4
// within the string.
void putU32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(DocumentTest, RoundTripKeepsEveryField) {
  const Model m = smallModel();
  // The provenance "made for a test\n" is 16 bytes. The expected size is 8 + 12 + 16 + 4 + 16 + 4
  // + 2×8 = 76.
  const std::string doc = EncodeModel(m);
  // Only the two non-zero weights are stored.
  EXPECT_EQ(doc.size(), 8 + 4 * 3 + 16 + 4 + m.provenance.size() + 4 + 2 * 8);
  auto back = DecodeModel(doc);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->groups, m.groups);
  EXPECT_EQ(back->tableBits, m.tableBits);
  EXPECT_EQ(back->scale, m.scale);
  EXPECT_EQ(back->bias, m.bias);
  EXPECT_EQ(back->provenance, m.provenance);
  EXPECT_EQ(back->weights, m.weights);
  // Re-encoding the decoded model must give the same bytes, so nothing is lost or reordered on the
  // way back.
  EXPECT_EQ(EncodeModel(*back), doc);
}

TEST(DocumentTest, DamagedOrHostileDocumentsAreRefused) {
  const std::string good = EncodeModel(smallModel());
  const size_t groupsAt = 12, bitsAt = 16, scaleAt = 20, provLenAt = 36;
  // The count follows the 4-byte length and the 16 provenance bytes: 36 + 4 + 16 = 56. Entry one's
  // index is at 60 and its value at 64; entry two's index is at 68.
  const size_t countAt = provLenAt + 4 + smallModel().provenance.size();
  struct Case {
    std::string label;
    std::string doc;
    std::string want;
  };
  auto with = [&](size_t at, uint32_t v) {
    std::string d = good;
    putU32(d, at, v);
    return d;
  };
  std::string nanScale = good;
  // The 8 NaN bytes are written little-endian over scale, matching the u32 fields.
  const uint64_t nanBits = std::bit_cast<uint64_t>(std::nan(""));
  for (int i = 0; i < 8; ++i) nanScale[scaleAt + i] = static_cast<char>(nanBits >> (8 * i));
  std::string swapped = good;  // the two weights' indices in the wrong order
  // This swap stores index 1023 before 3, breaking the ascending order the decoder requires.
  putU32(swapped, countAt + 4, 1023);
  putU32(swapped, countAt + 12, 3);
  std::string zeroWeight = good;
  putU32(zeroWeight, countAt + 8, 0);
  // A count of 5000 exceeds the 1024-slot table, while 900 fits the table but not the bytes
  // present. An index of 1024, one past the table, is reported as out of order. A stored weight of
  // 0 is refused, since only non-zero weights are written.
  const Case cases[] = {
      {"empty", "", "evidence document: not an evidence model"},
      {"other magic", "QVEVIDNX" + good.substr(8), "evidence document: not an evidence model"},
      {"newer version", with(8, 2), "evidence document: unknown version 2 (this program reads version 1)"},
      {"no groups", with(groupsAt, 0), "evidence document: unknown feature groups"},
      {"unknown group", with(groupsAt, 1u << 9), "evidence document: unknown feature groups"},
      {"table too large", with(bitsAt, 40), "evidence document: table size out of range"},
      {"table too small", with(bitsAt, 2), "evidence document: table size out of range"},
      {"NaN scale", nanScale, "evidence document: calibration out of range"},
      {"provenance past the end", with(provLenAt, 1000), "evidence document: truncated provenance"},
      {"provenance too long", with(provLenAt, kMaxProvenance + 1), "evidence document: provenance too long"},
      {"count beyond the table", with(countAt, 5000), "evidence document: more weights than the table holds"},
      {"count beyond the bytes", with(countAt, 900), "evidence document: weights do not fill the document"},
      {"cut short", good.substr(0, good.size() - 1), "evidence document: weights do not fill the document"},
      {"trailing bytes", good + "x", "evidence document: weights do not fill the document"},
      {"indices out of order", swapped, "evidence document: weight indices out of order"},
      {"index beyond the table", with(countAt + 12, 1024), "evidence document: weight indices out of order"},
      {"zero weight stored", zeroWeight, "evidence document: weight out of range"},
      {"header cut", good.substr(0, 20), "evidence document: truncated header"},
  };
  // Every case must fail with exactly its message; only the first check that fails is reported.
  for (const Case& c : cases) {
    auto m = DecodeModel(c.doc);
    ASSERT_FALSE(m.has_value()) << c.label;
    EXPECT_EQ(m.error().Text(), c.want) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::evidence
