/*
 * Tests the spore's JSON encoding and decoding, its content hash, its occupancy rate and its text
 * summary. The compact form from AppendJson is the reference: emptyCompact and fullCompact spell
 * it out byte for byte, and Hash is checked to be the SHA-256 hex of it. Decoding fullCompact and
 * then re-encoding it must reproduce the text exactly. WriteTo produces the indented form through
 * a Writer and reports what that writer returned. Decode is run both on lenient inputs it must
 * accept and on type or range errors it must reject.
 */
#include "spore/spore.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace quorvel::spore {
namespace {

// Joins n zeros with commas, so zeros(3) is "0,0,0" and zeros(0) is empty.
std::string zeros(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += i ? ",0" : "0";
  return s;
}

// The compact encoding of a spore that holds nothing.
std::string emptyCompact() {
  // Optional lists are written as null and counters as 0, while the four fixed arrays always
  // appear at full length (6, 64, 4 and 32 entries); members such as parent_hash and fitness are
  // left out when unset.
  return "{\"type_signature\":null,\"connectivity\":null,\"occupied\":0,\"total_nodes\":0,"
         "\"element_types\":null,\"generation\":0,\"perm_dist\":[" + zeros(6) + "],\"proj_dist\":[" +
         zeros(64) + "],\"age_dist\":[" + zeros(4) + "],\"dissolution_noise\":[" + zeros(32) + "]}";
}

// A document with every member set, in the order and form the encoder writes.
std::string fullCompact() {
  // proj_dist holds 1 through 64 and dissolution_noise starts with 255, so any reordering or
  // truncation of elements shows in the round trip.
  std::string proj = "1";
  for (int i = 1; i < 64; ++i) proj += "," + std::to_string(i + 1);
  std::string noise = "255";
  for (int i = 1; i < 32; ++i) noise += "," + std::to_string(i);
  return std::string(
             "{\"type_signature\":[{\"tag\":\"w1\",\"count\":6},{\"tag\":\"punct\",\"count\":4}],"
             "\"connectivity\":[{\"tag\":\"w1\",\"value\":{\"num\":3,\"denom\":2}}],"
             "\"occupied\":5,\"total_nodes\":10,"
             "\"element_types\":[{\"tag\":\"w1\",\"count\":5}],"
             "\"parent_hash\":\"ab\\u003ccd\","
             "\"generation\":-3,"
             "\"fitness\":{\"source\":{\"num\":1,\"denom\":2},\"binary\":{\"num\":0,\"denom\":0},"
             "\"behav\":{\"num\":-1,\"denom\":3},\"overall\":{\"num\":9,\"denom\":1}},"
             "\"own_birthmark\":18446744073709551615,"
             "\"peer_birthmarks\":[{\"id\":4294967295,\"mark\":7}],"
             "\"peer_memory\":[{\"id\":1,\"birthmark\":2,\"last_seen\":-9223372036854775808,"
             "\"fingerprint_hash\":\"fp\",\"accumulator\":\"acc\"},{\"id\":3,\"birthmark\":4,\"last_seen\":5}],"
             "\"organ_manifests\":[{\"id\":\"o1\",\"type\":\"t\",\"version\":8,\"size\":9,"
             "\"fitness\":{\"num\":1,\"denom\":4},\"source_gen\":2}],"
             "\"directive_history\":[{\"text\":\"line\\nnext\",\"priority\":{\"num\":2,\"denom\":3},"
             "\"sticky\":true,\"generation\":4}],"
             "\"missing_sites\":[{\"tag\":\"space\",\"count\":1}],"
             "\"stub_names\":[\"a\",\"\"],"
             "\"perm_dist\":[1,2,3,4,5,6],") +
         "\"proj_dist\":[" + proj + "]," +
         "\"path_dist\":[{\"path\":65535,\"count\":3}]," +
         "\"age_dist\":[9,8,7,6]," +
         "\"crypto_tags\":[\"x\"]," +
         "\"crypto_params_level\":255," +
         "\"dissolution_noise\":[" + noise + "]," +
         "\"own_accumulator\":\"own\"}";
}

std::string compact(const Spore& s) {
  std::string out;
  // false selects the compact form; WriteTo gives the indented one.
  s.AppendJson(out, false);
  return out;
}

TEST(SporeEncodeTest, EmptySporeWritesNullListsAndZeroArrays) {
  EXPECT_EQ(compact(Spore{}), emptyCompact());
  Spore withEmptyLists;
  withEmptyLists.TypeSignature.emplace();
  std::string got = compact(withEmptyLists);
  // An engaged but empty list encodes as [] rather than null, so absent and empty stay distinct;
  // the 40 characters run through the connectivity member.
  EXPECT_EQ(got.substr(0, 40), "{\"type_signature\":[],\"connectivity\":null");
}

TEST(SporeEncodeTest, EveryMemberRoundTripsInOrder) {
  const std::string doc = fullCompact();
  // Decoding and then re-encoding must give the same bytes, which checks every member's key, order
  // and number form at once.
  auto s = Decode(doc);
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(compact(*s), doc);
  EXPECT_EQ(s->OwnBirthmark, UINT64_MAX);
  EXPECT_EQ(s->PeerMemory[0].LastSeen, INT64_MIN);
  EXPECT_EQ(s->ParentHash, "ab<cd");
  ASSERT_TRUE(s->Fitness.has_value());
  EXPECT_EQ(s->Fitness->Binary, (Ratio{0, 0}));
  EXPECT_EQ(s->DissolutionNoise[0], 255);
}

TEST(SporeEncodeTest, IndentedFormThroughWriteTo) {
  Spore s;
  s.TypeSignature = std::vector<TagCount>{{"w1", 2}};
  s.Connectivity.emplace();
  // The other three fitness ratios stay default and are written as 0/0.
  s.Fitness = FitnessScore{ratio::New(1, 2), {}, {}, {}};
  s.StubNames = {"a"};
  StringWriter w;
  // N must match the length of what the writer collected.
  WriteResult r = s.WriteTo(w);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.N, static_cast<int64_t>(w.Text.size()));
  // Builds an indented array of n zeros whose closing bracket sits at pad and whose items are two
  // spaces deeper, matching how fixed arrays are written at top level.
  auto arr = [](int n, std::string_view pad) {
    std::string out = "[\n";
    for (int i = 0; i < n; ++i) out += std::string(pad) + "  0" + (i + 1 < n ? ",\n" : "\n");
    return out + std::string(pad) + "]";
  };
  // Two spaces per level and ": " after each key; an engaged empty list stays on one line as [],
  // and null and scalar values stay inline.
  const std::string want = std::string(
                               "{\n"
                               "  \"type_signature\": [\n"
                               "    {\n"
                               "      \"tag\": \"w1\",\n"
                               "      \"count\": 2\n"
                               "    }\n"
                               "  ],\n"
                               "  \"connectivity\": [],\n"
                               "  \"occupied\": 0,\n"
                               "  \"total_nodes\": 0,\n"
                               "  \"element_types\": null,\n"
                               "  \"generation\": 0,\n"
                               "  \"fitness\": {\n"
                               "    \"source\": {\n"
                               "      \"num\": 1,\n"
                               "      \"denom\": 2\n"
                               "    },\n"
                               "    \"binary\": {\n"
                               "      \"num\": 0,\n"
                               "      \"denom\": 0\n"
                               "    },\n"
                               "    \"behav\": {\n"
                               "      \"num\": 0,\n"
                               "      \"denom\": 0\n"
                               "    },\n"
                               "    \"overall\": {\n"
                               "      \"num\": 0,\n"
                               "      \"denom\": 0\n"
                               "    }\n"
                               "  },\n"
                               "  \"stub_names\": [\n"
                               "    \"a\"\n"
                               "  ],\n"
                               "  \"perm_dist\": ") +
                           arr(6, "  ") + ",\n  \"proj_dist\": " + arr(64, "  ") + ",\n  \"age_dist\": " +
                           arr(4, "  ") + ",\n  \"dissolution_noise\": " + arr(32, "  ") + "\n}";
  EXPECT_EQ(w.Text, want);
}

TEST(SporeEncodeTest, WriteToReturnsTheWritersCountAndError) {
  // A writer that reports 3 bytes and an error on every call, counting its calls.
  struct failing : Writer {
    WriteResult Write(std::string_view data) override {
      calls++;
      return {3, base::Error::New("disk full")};
    }
    int calls = 0;
  } w;
  WriteResult r = Spore{}.WriteTo(w);
  // A single call means the document reaches the writer in one write, and that write's count and
  // error come back unchanged rather than being retried or replaced.
  EXPECT_EQ(w.calls, 1);
  EXPECT_EQ(r.N, 3);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_EQ(r.Err->Text(), "disk full");
}

TEST(SporeHashTest, StableAndSensitiveToContent) {
  Spore s;
  s.TypeSignature = std::vector<TagCount>{{"w1", 6}};
  const std::string h = s.Hash();
  // The hash is 64 lowercase hex characters, repeats on a second call, and for an empty spore
  // equals the SHA-256 hex of its compact encoding.
  EXPECT_EQ(h.size(), 64u);
  EXPECT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(s.Hash(), h);
  EXPECT_EQ(Spore{}.Hash(), base::Sha256Hex(emptyCompact()));

  // An empty parent hash is left out of the encoding, so it changes nothing.
  auto withParent = Decode(compact(s).insert(1, "\"parent_hash\":\"\","));
  ASSERT_TRUE(withParent.has_value());
  EXPECT_EQ(withParent->Hash(), h);

  // Changing any one perm_dist slot must change the hash, since each slot is part of the encoded
  // text.
  for (int i = 0; i < 6; ++i) {
    Spore changed = s;
    changed.PermDist[i] = 1;
    EXPECT_NE(changed.Hash(), h) << "perm_dist[" << i << "]";
  }
}

TEST(SporeTest, OccupancyRate) {
  struct Case {
    int64_t occupied, total;
    Ratio want;
  } cases[] = {
      {0, 0, ratio::Zero}, {3, 0, ratio::Zero}, {5, 10, Ratio{1, 2}}, {0, 10, Ratio{0, 1}}, {4, -6, Ratio{-2, 3}},
  };
  // Occupied over TotalNodes as a reduced ratio: a zero total gives ratio::Zero whatever the
  // occupied count, and 4/-6 reduces to -2/3 with the sign on the numerator.
  for (const auto& c : cases) {
    Spore s;
    s.Occupied = c.occupied;
    s.TotalNodes = c.total;
    EXPECT_EQ(s.OccupancyRate(), c.want) << c.occupied << "/" << c.total;
  }
}

TEST(SporeTest, StringSummary) {
  Spore s;
  s.TotalNodes = 10;
  s.Occupied = 5;
  s.TypeSignature = std::vector<TagCount>{{"w1", 6}, {"punct", 4}};
  s.Connectivity = std::vector<TagRatio>{{"w1", ratio::New(3, 2)}};
  s.ElementTypes = std::vector<TagCount>{{"w1", 5}};
  // Type signature lines come sorted by tag, each tag padded to a fixed column, with connectivity
  // looked up by tag and printed to one decimal (0.0 when the tag has none); 5 of 10 occupied
  // prints as 50%.
  EXPECT_EQ(s.String(),
            "spore: 10 nodes, 50% occupied\n"
            "type signature:\n"
            "  punct                count=4    connectivity=0.0\n"
            "  w1                   count=6    connectivity=1.5\n"
            "element types:\n"
            "  w1                   5\n");

  // No element types: no such section. Padding counts code points, and
  // duplicate tags each get a line with the first entry's values.
  Spore t;
  t.TotalNodes = 8;
  t.Occupied = 5;  // 62.5% prints as 62 (ties to even)
  // The first tag is five bytes of UTF-8 forming three code points, so it is padded as a
  // three-character tag; it sorts last because its first byte is above 'a'.
  t.TypeSignature = std::vector<TagCount>{{"\xC3\xA9t\xC3\xA9", 2}, {"a", 1}, {"a", 9}};
  // ElementTypes is engaged but empty, which also leaves out the element types section.
  t.ElementTypes.emplace();
  EXPECT_EQ(t.String(),
            "spore: 8 nodes, 62% occupied\n"
            "type signature:\n"
            "  a                    count=1    connectivity=0.0\n"
            "  a                    count=1    connectivity=0.0\n"
            "  \xC3\xA9t\xC3\xA9                  count=2    connectivity=0.0\n");
}

TEST(SporeDecodeTest, AcceptedDocuments) {
  struct Case {
    const char* label;
    std::string doc;
    std::string wantCompactPrefix;  // the start of the re-encoding
  } cases[] = {
      {"null document", "null", emptyCompact()},
      {"empty object", "{}", emptyCompact()},
      {"unknown keys", "{\"bogus\":{\"x\":[1,{}]},\"Unknown\":\"s\"}", emptyCompact()},
      {"folded key", "{\"TOTAL_NODES\":7}", "{\"type_signature\":null,\"connectivity\":null,\"occupied\":0,\"total_nodes\":7,"},
      {"later duplicate wins", "{\"occupied\":2,\"Occupied\":5}", "{\"type_signature\":null,\"connectivity\":null,\"occupied\":5,"},
      {"null number", "{\"occupied\":null}", emptyCompact()},
      {"null list", "{\"type_signature\":[{\"tag\":\"a\",\"count\":1}],\"type_signature\":null}", emptyCompact()},
      {"empty list", "{\"type_signature\":[]}", "{\"type_signature\":[],"},
      {"null list entry", "{\"type_signature\":[null]}", "{\"type_signature\":[{\"tag\":\"\",\"count\":0}],"},
      {"invalid utf-8 replaced", "{\"type_signature\":[{\"tag\":\"a\xFF\"}]}",
       "{\"type_signature\":[{\"tag\":\"a\xEF\xBF\xBD\",\"count\":0}],"},
      {"escaped key", "{\"occ\\u0075pied\":4}", "{\"type_signature\":null,\"connectivity\":null,\"occupied\":4,"},
  };
  // The root may be null, unknown keys are ignored, and keys match regardless of case and after
  // unescaping. The last of duplicate keys wins. A null leaves a number at zero and a list absent,
  // a null list entry decodes as a zero record, and invalid UTF-8 becomes U+FFFD.
  for (const auto& c : cases) {
    auto s = Decode(c.doc);
    ASSERT_TRUE(s.has_value()) << c.label << ": " << s.error().Text();
    // A prefix is enough because each case differs only in the members written first.
    EXPECT_EQ(compact(*s).substr(0, c.wantCompactPrefix.size()), c.wantCompactPrefix) << c.label;
  }
}

TEST(SporeDecodeTest, FixedArraysFillInOrder) {
  // Elements fill from index 0: a shorter array leaves the rest zero, a null element counts as
  // zero, and entries past the fixed length are skipped without a type check, so the string
  // "extra" in age_dist is no error.
  auto s = Decode("{\"perm_dist\":[1,2],\"age_dist\":[1,2,3,4,5,\"extra\"],\"dissolution_noise\":[7,null,9]}");
  ASSERT_TRUE(s.has_value()) << s.error().Text();
  EXPECT_EQ(s->PermDist, (std::array<int64_t, 6>{1, 2, 0, 0, 0, 0}));
  EXPECT_EQ(s->AgeDist, (std::array<int64_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(s->DissolutionNoise[0], 7);
  EXPECT_EQ(s->DissolutionNoise[1], 0);
  EXPECT_EQ(s->DissolutionNoise[2], 9);
  EXPECT_EQ(s->DissolutionNoise[3], 0);
  // A later, shorter array zeroes what the earlier one filled.
  auto t = Decode("{\"perm_dist\":[1,2,3,4,5,6],\"perm_dist\":[9]}");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->PermDist, (std::array<int64_t, 6>{9, 0, 0, 0, 0, 0}));
}

TEST(SporeDecodeTest, RejectedDocuments) {
  struct Case {
    const char* label;
    const char* doc;
  } cases[] = {
      {"document is an array", "[]"},
      {"not json", "{"},
      {"string for integer", "{\"occupied\":\"1\"}"},
      {"fraction", "{\"occupied\":1.5}"},
      {"exponent", "{\"total_nodes\":1e2}"},
      {"integer too large", "{\"generation\":9223372036854775808}"},
      {"negative unsigned", "{\"own_birthmark\":-1}"},
      {"uint8 out of range", "{\"crypto_params_level\":256}"},
      {"uint32 out of range", "{\"peer_birthmarks\":[{\"id\":4294967296}]}"},
      {"uint16 out of range", "{\"path_dist\":[{\"path\":65536}]}"},
      {"noise byte out of range", "{\"dissolution_noise\":[256]}"},
      {"fixed array fraction", "{\"proj_dist\":[0.5]}"},
      {"object for list", "{\"type_signature\":{}}"},
      {"number in list of records", "{\"type_signature\":[1]}"},
      {"number for tag", "{\"element_types\":[{\"tag\":1}]}"},
      {"array for fitness", "{\"fitness\":[]}"},
      {"string for ratio", "{\"connectivity\":[{\"value\":\"1/2\"}]}"},
      {"fraction in ratio", "{\"fitness\":{\"overall\":{\"num\":0.5}}}"},
      {"number for bool", "{\"directive_history\":[{\"sticky\":1}]}"},
      {"string for fixed array", "{\"dissolution_noise\":\"AAAA\"}"},
      {"number for string list", "{\"stub_names\":[1]}"},
  };
  // Integers must be plain JSON integers within the member's type, so 1.5, 1e2, 2^63 in an int64,
  // -1 in an unsigned and 256 in a byte all fail. A non-object root also fails, as does any value
  // whose JSON kind differs from the member's, such as 1 for a bool.
  for (const auto& c : cases) {
    auto s = Decode(c.doc);
    EXPECT_FALSE(s.has_value()) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::spore
