/*
 * Tests the document layer of mindsicle/mindsicle.h: RFC 3339 parsing and formatting, JSON
 * decoding of a Mindsicle with its node records and spore, the encoder's exact output, and the
 * limits the decoder enforces. Decode is called in two ways: on a string_view, and on a
 * std::string with spare capacity reserved past its text, the padded form. Both forms are held to
 * the same results and error messages. The encode helper runs AppendJson and flags any failure, so
 * round trips compare exact text.
 */
#include "mindsicle/mindsicle.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::mindsicle {
namespace {

// Formatting is canonical. Trailing zeros of the fraction are dropped, so .120000000 becomes .12,
// and a zero fraction disappears. Digits beyond nine are truncated, so .1234567891 becomes
// .123456789. An offset of +00:00 or -00:00 becomes Z. A default Time formats as year 1, January
// 1.
TEST(RFC3339Test, ParsesAndFormatsBack) {
  struct Case {
    const char* in;
    const char* out;  // the canonical form written back
  } cases[] = {
      {"2024-03-07T14:05:09Z", "2024-03-07T14:05:09Z"},
      {"2024-03-07T14:05:09.5Z", "2024-03-07T14:05:09.5Z"},
      {"2024-03-07T14:05:09.123456789+02:00", "2024-03-07T14:05:09.123456789+02:00"},
      {"2024-03-07T14:05:09.120000000-05:30", "2024-03-07T14:05:09.12-05:30"},
      {"2024-03-07T14:05:09.000Z", "2024-03-07T14:05:09Z"},
      {"2024-03-07T14:05:09.1234567891Z", "2024-03-07T14:05:09.123456789Z"},
      {"2024-03-07T14:05:09+00:00", "2024-03-07T14:05:09Z"},
      {"2024-02-29T23:59:59-00:00", "2024-02-29T23:59:59Z"},
      {"0000-01-01T00:00:00Z", "0000-01-01T00:00:00Z"},
      {"9999-12-31T23:59:59+23:59", "9999-12-31T23:59:59+23:59"},
  };
  for (const auto& c : cases) {
    auto t = ParseRFC3339(c.in);
    ASSERT_TRUE(t.has_value()) << c.in;
    auto s = FormatRFC3339(*t);
    ASSERT_TRUE(s.has_value()) << c.in;
    EXPECT_EQ(*s, c.out) << c.in;
  }
  EXPECT_EQ(*FormatRFC3339(Time{}), "0001-01-01T00:00:00Z");
}

// Rejected inputs: a lower-case T or Z, a space separator, a missing zone, month 0 or 13, February
// 29 in 2023 (not a leap year), April 31, hour 24, minute or second 60, an empty fraction, an
// offset without a colon or beyond 23:59, a year not of four digits or with a sign, trailing
// space, and a one-digit month.
TEST(RFC3339Test, RejectsWhatIsNotRFC3339) {
  const char* cases[] = {
      "",
      "2024-03-07",
      "2024-03-07 14:05:09Z",
      "2024-03-07t14:05:09Z",
      "2024-03-07T14:05:09z",
      "2024-03-07T14:05:09",
      "2024-13-07T14:05:09Z",
      "2024-00-07T14:05:09Z",
      "2023-02-29T14:05:09Z",
      "2024-04-31T14:05:09Z",
      "2024-03-07T24:00:00Z",
      "2024-03-07T14:60:09Z",
      "2024-03-07T14:05:60Z",
      "2024-03-07T14:05:09.Z",
      "2024-03-07T14:05:09+0200",
      "2024-03-07T14:05:09+24:00",
      "2024-03-07T14:05:09+02:60",
      "24-03-07T14:05:09Z",
      "+2024-03-07T14:05:09Z",
      "2024-03-07T14:05:09Z ",
      "2024-3-07T14:05:09Z",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseRFC3339(c).has_value()) << '"' << c << '"';
}

// Only four-digit years can be written, so 10000 and -1 make FormatRFC3339 fail instead of
// producing longer or signed text.
TEST(RFC3339Test, YearOutsideFourDigitsCannotBeWritten) {
  Time t;
  t.Year = 10000;
  EXPECT_FALSE(FormatRFC3339(t).has_value());
  t.Year = -1;
  EXPECT_FALSE(FormatRFC3339(t).has_value());
}

// A two-record document in the indented form the encoder writes, with every
// member of a record present.
const char* kIndented = R"({
  "spore": null,
  "nodes": [
    {
      "id": 0,
      "constraints": [
        "w1",
        "punct"
      ],
      "occupant": {
        "type": "w1",
        "value": "a\u003cb"
      },
      "candidates": [
        {
          "type": "w1",
          "value": "x"
        }
      ],
      "neighbors": [
        1
      ],
      "hex": 63,
      "lock_in": {
        "num": 2,
        "denom": 1
      },
      "bond_count": 2,
      "perm": 5,
      "proj_vertex": 7,
      "proj_key": 6,
      "proj_path": 65535,
      "age": 3
    },
    {
      "id": 18446744073709551615,
      "constraints": [],
      "neighbors": null,
      "hex": 0,
      "lock_in": {
        "num": 0,
        "denom": 0
      },
      "bond_count": -9223372036854775808,
      "perm": 0,
      "proj_vertex": 0,
      "proj_key": 0,
      "proj_path": 0,
      "age": 0
    }
  ],
  "version": -4,
  "frozen_at": "2025-03-07T14:05:09.25+01:00"
})";

// An AppendJson failure is flagged on the test, and whatever was appended is still returned.
std::string encode(const Mindsicle& m, bool indent) {
  std::string out;
  auto r = m.AppendJson(out, indent);
  EXPECT_TRUE(r.has_value());
  return out;
}

TEST(MindsicleDecodeTest, IndentedDocumentRoundTrips) {
  auto m = Decode(std::string_view(kIndented));
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  EXPECT_EQ(encode(*m, true), kIndented);
  ASSERT_TRUE(m->Nodes.has_value());
  const NodeRecord& r = (*m->Nodes)[0];
  EXPECT_EQ(r.Occupant->Value, "a<b");
  EXPECT_EQ(r.LockIn, (ratio::Ratio{2, 1}));
  EXPECT_EQ((*m->Nodes)[1].ID, UINT64_MAX);
  // Tags holds the constraints member: an empty list decodes to a present, empty vector, while
  // null leaves Neighbors absent.
  EXPECT_TRUE((*m->Nodes)[1].Tags.has_value());
  EXPECT_FALSE((*m->Nodes)[1].Neighbors.has_value());
  // The offset +01:00 is kept as 3600 seconds and the fraction .25 as 250000000 nanoseconds.
  EXPECT_EQ(m->FrozenAt.OffsetSeconds, 3600);
  EXPECT_EQ(m->FrozenAt.Nanos, 250000000);

  // WriteTo hands over the same text in one write.
  spore::StringWriter w;
  // N reports the bytes written, which here is the whole text.
  WriteResult res = m->WriteTo(w);
  EXPECT_FALSE(res.Err.has_value());
  EXPECT_EQ(w.Text, kIndented);
  EXPECT_EQ(res.N, static_cast<int64_t>(w.Text.size()));
}

// The same text is decoded as a padded std::string and as a string_view, and both must give the
// same compact encoding.
TEST(MindsicleDecodeTest, PaddedAndUnpaddedInputDecodeAlike) {
  std::string padded(kIndented);
  padded.reserve(padded.size() + 4096);
  auto a = Decode(padded);
  auto b = Decode(std::string_view(kIndented));
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(encode(*a, false), encode(*b, false));
  // The padded path also repairs invalid UTF-8 and reports syntax errors.
  std::string bad = "{\"nodes\":[{\"constraints\":[\"w\xFF\"]}]}";
  bad.reserve(bad.size() + 4096);
  auto c = Decode(bad);
  ASSERT_TRUE(c.has_value()) << c.error().Text();
  EXPECT_EQ((*(*c->Nodes)[0].Tags)[0], "w\xEF\xBF\xBD");
  std::string broken = "{\"nodes\":[";
  broken.reserve(4096);
  EXPECT_FALSE(Decode(broken).has_value());
}

// Absent members and nulls decode to defaults: spore and nodes null, version 0, frozen_at the zero
// time. Member names match regardless of case, unknown members are skipped, and a null inside
// neighbors becomes 0. When a name repeats, the later value wins, so a later null occupant removes
// the earlier one. The compact encoding writes record members in a fixed order and leaves out
// occupant and candidates when absent.
TEST(MindsicleDecodeTest, EmptyFormsAndDefaults) {
  struct Case {
    const char* label;
    const char* doc;
    const char* want;  // compact re-encoding
  } cases[] = {
      {"empty object", "{}", R"({"spore":null,"nodes":null,"version":0,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"null document", "null", R"({"spore":null,"nodes":null,"version":0,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"empty nodes", R"({"nodes":[]})", R"({"spore":null,"nodes":[],"version":0,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"nulls everywhere", R"({"spore":null,"nodes":null,"version":null,"frozen_at":null})",
       R"({"spore":null,"nodes":null,"version":0,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"null record", R"({"nodes":[null]})",
       R"({"spore":null,"nodes":[{"id":0,"constraints":null,"neighbors":null,"hex":0,"lock_in":{"num":0,"denom":0},"bond_count":0,"perm":0,"proj_vertex":0,"proj_key":0,"proj_path":0,"age":0}],"version":0,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"folded keys, unknown keys", R"({"NODES":[{"Id":3,"CONSTRAINTS":["w1"],"Bogus":{"a":[]},"neighbors":[null,2]}],"Version":9,"extra":1})",
       R"({"spore":null,"nodes":[{"id":3,"constraints":["w1"],"neighbors":[0,2],"hex":0,"lock_in":{"num":0,"denom":0},"bond_count":0,"perm":0,"proj_vertex":0,"proj_key":0,"proj_path":0,"age":0}],"version":9,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"later duplicate wins", R"({"version":1,"VERSION":2,"nodes":[{"age":1,"age":2,"occupant":{"type":"a"},"occupant":null}]})",
       R"({"spore":null,"nodes":[{"id":0,"constraints":null,"neighbors":null,"hex":0,"lock_in":{"num":0,"denom":0},"bond_count":0,"perm":0,"proj_vertex":0,"proj_key":0,"proj_path":0,"age":2}],"version":2,"frozen_at":"0001-01-01T00:00:00Z"})"},
      {"spore decoded", R"({"spore":{"occupied":3}})",
       nullptr},
  };
  // A case whose want is null only has to decode; the spore case is checked through its field
  // below.
  for (const auto& c : cases) {
    auto m = Decode(std::string_view(c.doc));
    ASSERT_TRUE(m.has_value()) << c.label << ": " << m.error().Text();
    if (c.want) {
      EXPECT_EQ(encode(*m, false), c.want) << c.label;
    }
  }
  auto withSpore = Decode(std::string_view(R"({"spore":{"occupied":3}})"));
  ASSERT_TRUE(withSpore->Spore.has_value());
  EXPECT_EQ(withSpore->Spore->Occupied, 3);
}

// Each document breaks one rule, and any break fails the whole Decode instead of skipping the
// member. The rules cover wrong JSON kinds, integers written with a fraction or an exponent even
// when whole, values past the field's range (hex and age 0-255, proj_path 0-65535, bond_count
// int64), negative unsigned values, a frozen_at that is not RFC 3339, a bad duplicate after a good
// one, and a bad member after the nodes.
TEST(MindsicleDecodeTest, EachRuleFailsTheWholeDecode) {
  struct Case {
    const char* label;
    const char* doc;
  } cases[] = {
      {"not json", R"({"nodes":[})"},
      {"array document", R"([])"},
      {"nodes object", R"({"nodes":{}})"},
      {"record number", R"({"nodes":[1]})"},
      {"id negative", R"({"nodes":[{"id":-1}]})"},
      {"id fraction", R"({"nodes":[{"id":1.0}]})"},
      {"id exponent", R"({"nodes":[{"id":1e0}]})"},
      {"id string", R"({"nodes":[{"id":"0"}]})"},
      {"hex 256", R"({"nodes":[{"hex":256}]})"},
      {"perm negative", R"({"nodes":[{"perm":-1}]})"},
      {"proj_path 65536", R"({"nodes":[{"proj_path":65536}]})"},
      {"age 256", R"({"nodes":[{"age":256}]})"},
      {"bond_count too large", R"({"nodes":[{"bond_count":9223372036854775808}]})"},
      {"bond_count bool", R"({"nodes":[{"bond_count":true}]})"},
      {"constraints string", R"({"nodes":[{"constraints":"w1"}]})"},
      {"constraint number", R"({"nodes":[{"constraints":[1]}]})"},
      {"occupant string", R"({"nodes":[{"occupant":"w1"}]})"},
      {"occupant type number", R"({"nodes":[{"occupant":{"type":1}}]})"},
      {"candidates object", R"({"nodes":[{"candidates":{}}]})"},
      {"candidate value number", R"({"nodes":[{"candidates":[{"value":2}]}]})"},
      {"neighbor negative", R"({"nodes":[{"neighbors":[-1]}]})"},
      {"neighbor fraction", R"({"nodes":[{"neighbors":[0.5]}]})"},
      {"neighbor string", R"({"nodes":[{"neighbors":["1"]}]})"},
      {"lock_in number", R"({"nodes":[{"lock_in":1}]})"},
      {"lock_in num string", R"({"nodes":[{"lock_in":{"num":"1"}}]})"},
      {"version string", R"({"version":"1"})"},
      {"version fraction", R"({"version":1.5})"},
      {"frozen_at number", R"({"frozen_at":0})"},
      {"frozen_at not rfc3339", R"({"frozen_at":"yesterday"})"},
      {"frozen_at bad month", R"({"frozen_at":"2024-13-01T00:00:00Z"})"},
      {"frozen_at empty", R"({"frozen_at":""})"},
      {"spore array", R"({"spore":[]})"},
      {"spore member fraction", R"({"spore":{"occupied":1.5}})"},
      {"later bad duplicate", R"({"version":1,"version":"2"})"},
      {"bad value after the nodes", R"({"nodes":[{"id":0}],"frozen_at":true})"},
  };
  for (const auto& c : cases) {
    auto m = Decode(std::string_view(c.doc));
    EXPECT_FALSE(m.has_value()) << c.label;
  }
}

// Bad text is replaced, not fatal, also when it is an escaped lone
// surrogate; a number that does not fit is quoted as the document writes it.
// Both hold for stored documents (read in place) and for plain text.
TEST(MindsicleDecodeTest, LoneSurrogatesAndNumberTexts) {
  // Each check runs on both input forms with identical expectations, messages included.
  for (bool padded : {false, true}) {
    auto decode = [padded](std::string doc) {
      if (!padded) return Decode(std::string_view(doc));
      doc.reserve(doc.size() + 64);
      return Decode(doc);
    };
    // An escaped lone high or low surrogate cannot form a code point and is replaced by U+FFFD, as
    // a raw invalid byte is.
    auto m = decode(R"({"nodes":[{"constraints":["\ud800w"],"occupant":{"type":"w1","value":"\udfff"}}]})");
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    EXPECT_EQ((*(*m->Nodes)[0].Tags)[0], "\xEF\xBF\xBDw");
    EXPECT_EQ((*m->Nodes)[0].Occupant->Value, "\xEF\xBF\xBD");

    struct Case {
      const char* doc;
      const char* want;
    } cases[] = {
        {R"({"nodes":[{"id":1e0}]})", "cannot unmarshal number 1e0 into NodeRecord.id of type uint64"},
        {R"({"nodes":[{"hex":2.0E2}]})", "cannot unmarshal number 2.0E2 into NodeRecord.hex of type uint8"},
        {R"({"spore":{"parent_hash":"-7 and 1e5","generation":4},"nodes":[{"neighbors":[1,2,-3]}]})",
         "cannot unmarshal number -3 into NodeRecord.neighbors of type uint64"},
    };
    // The message quotes the number as written (1e0, 2.0E2) and names the record type, the member
    // and the target type. In the third case, -7 and 1e5 inside a spore string are not numbers, so
    // the error still points at the -3 in neighbors.
    for (const auto& c : cases) {
      auto bad = decode(c.doc);
      ASSERT_FALSE(bad.has_value()) << c.doc;
      EXPECT_EQ(bad.error().Text(), c.want) << c.doc << (padded ? " (in place)" : "");
    }
  }
}

// Loading a document is bounded to 16 times its size (1 MiB at least): a
// document of tiny records, or of one neighbour listed over and over, or of
// empty tags, would build hundreds of times its size and is refused before
// it is built, while documents as lattices are written load.
TEST(MindsicleDecodeTest, MemoryIsBoundedByTheDocumentSize) {
  // repeat joins n copies of item with commas between head and tail: head "[", item "0", n 3 and
  // tail "]" give [0,0,0].
  auto repeat = [](std::string_view head, std::string_view item, size_t n, std::string_view tail) {
    std::string doc(head);
    for (size_t i = 0; i < n; ++i) {
      if (i) doc += ',';
      doc += item;
    }
    return doc + std::string(tail);
  };
  struct Case {
    const char* label;
    std::string doc;
  } refused[] = {
      {"tiny records", repeat(R"({"nodes":[)", "{}", 400000, "]}")},
      {"null records", repeat(R"({"nodes":[)", "null", 400000, "]}")},
      {"one neighbour over and over", repeat(R"({"nodes":[{"neighbors":[)", "0", 1000000, "]}]}")},
      {"empty tags", repeat(R"({"nodes":[{"constraints":[)", R"("")", 400000, "]}]}")},
      {"empty candidates", repeat(R"({"nodes":[{"candidates":[)", "{}", 400000, "]}]}")},
      {"spore lists", repeat(R"({"spore":{"stub_names":[)", R"("")", 400000, "]}}")},
  };
  // Each refused document has only a few bytes per item (400000 records of "{}" plus commas come
  // to about 1.2 MB). For both input forms, the error must begin with the "document too large"
  // text.
  for (const auto& c : refused) {
    for (bool padded : {false, true}) {
      std::string doc = c.doc;
      if (padded) doc.reserve(doc.size() + 64);
      auto m = padded ? Decode(doc) : Decode(std::string_view(doc));
      ASSERT_FALSE(m.has_value()) << c.label;
      EXPECT_EQ(m.error().Text().rfind("document too large: loading it would take more than ", 0), 0u)
          << c.label << ": " << m.error().Text();
    }
  }
  // The spore decoder on its own also refuses a spore of 400000 empty names.
  EXPECT_FALSE(spore::Decode(repeat(R"({"stub_names":[)", R"("")", 400000, "]}")).has_value());

  // A written lattice of 20,000 sites, compact, with four links per site.
  Mindsicle m;
  // Each site links to i ± 1 and i ± 7 modulo 20000; the minus steps are written as + 19999 and +
  // 19993 so the unsigned sum never goes below zero.
  auto& records = m.Nodes.emplace(20000);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].ID = i;
    records[i].Tags = std::vector<std::string>{"w3"};
    records[i].Occupant = ElementRecord{"w3", "word"};
    records[i].Neighbors = std::vector<uint64_t>{(i + 1) % 20000, (i + 19999) % 20000, (i + 7) % 20000, (i + 19993) % 20000};
  }
  std::string doc;
  ASSERT_TRUE(m.AppendJson(doc, false).has_value());
  // A document built the way lattices are written must load under the same bound that refused the
  // cases above.
  auto back = Decode(doc);
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->Nodes->size(), 20000u);
  // Small documents have the 1 MiB floor.
  EXPECT_TRUE(Decode(std::string_view(repeat(R"({"nodes":[)", "{}", 1000, "]}"))).has_value());
}

// An unwritable FrozenAt (year 10000) must fail before any Write call: the writer sees no calls, N
// is 0 and the error names the year range.
TEST(MindsicleEncodeTest, UnwritableTimeWritesNothing) {
  Mindsicle m;
  m.FrozenAt.Year = 10000;
  // Each call claims one byte written, so any write would show up in calls.
  struct counting : spore::Writer {
    WriteResult Write(std::string_view) override {
      ++calls;
      return {1, std::nullopt};
    }
    int calls = 0;
  } w;
  WriteResult r = m.WriteTo(w);
  EXPECT_EQ(w.calls, 0);
  EXPECT_EQ(r.N, 0);
  ASSERT_TRUE(r.Err.has_value());
  EXPECT_NE(r.Err->Text().find("year outside of range"), std::string::npos) << r.Err->Text();
}

}  // namespace
}  // namespace quorvel::mindsicle
