/*
 * Tests the event layer of the nostr client. It covers the canonical array form and the id derived
 * from it, Schnorr signature checks against BIP-340 vectors, signing with hex keys and with
 * Identity values, and the JSON wire encoding and decoding. Most tests build a kind-1 event with
 * note(), sign it with the vector 0 key through signedNote(), then copy that good event, change
 * one field and check what Valid, ValidID or ValidSig say. Nearly every test is table-driven, and
 * each case carries a label that is streamed into the failure message so the failing row can be
 * found.
 */
#include "nostr/event.h"

#include <simdjson.h>

#include <gtest/gtest.h>
#include <secp256k1_schnorrsig.h>

#include <string>
#include <thread>
#include <vector>

#include "nostr/identity.h"

namespace quorvel::nostr {
namespace {

using namespace std::string_literals;

// BIP-340 test vector 0: secret key 3, zero message, zero auxiliary data.
// libsecp256k1 treats "no auxiliary data" as 32 zero bytes, so signing with
// this key reproduces the vector's signature exactly.
constexpr char kVec0Sec[] = "0000000000000000000000000000000000000000000000000000000000000003";
// The x-only public key that Sign must write into Pubkey when it signs with kVec0Sec, as SignTest
// checks.
constexpr char kVec0Pub[] = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
// Used as an event ID, because ValidSig checks the signature against the bytes of the ID field.
constexpr char kVec0Msg[] = "0000000000000000000000000000000000000000000000000000000000000000";
constexpr char kVec0Sig[] =
    "e907831f80848d1069a5371b402410364bdf1c5f8307b0084c55f1ce2dca8215"
    "25f66a4a85ea8b71e482a74f382d2ce5ebeee8fdb2172f477df4900d310536c0";
// BIP-340 test vector 1.
constexpr char kVec1Pub[] = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";
// Used as the ID in the vector 1 cases; the "message altered" case replaces its first hex digit.
constexpr char kVec1Msg[] = "243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c89";
constexpr char kVec1Sig[] =
    "6896bd60eeae296db48a229ff71dfe071bde413e6d43f917dc8dcf8c78de3341"
    "8906d11ac976abccb20b091292bff4ea897efcb639ea871cfa95f6de339e4b0a";

// The group order n and n-1.
constexpr char kOrder[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
// The largest valid secret key: Sign must accept it, while kOrder itself must fail.
constexpr char kOrderMinus1[] = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";

// Builds an unsigned kind-1 note with a fixed timestamp and a present but empty tag list; ID,
// Pubkey and Sig stay default until someone signs it.
Event note(std::string content) {
  Event ev;
  ev.CreatedAt = 1700000000;
  ev.Kind = 1;
  ev.Tags = Tags{};
  ev.Content = std::move(content);
  return ev;
}

// Signs with the vector 0 secret key. The helper uses EXPECT rather than ASSERT because it must
// return a value, so a failed signing is recorded and the unsigned event is still returned; the
// error text is only built when the check fails.
Event signedNote(std::string content) {
  Event ev = note(std::move(content));
  auto r = Sign(ev, kVec0Sec);
  EXPECT_TRUE(r.has_value()) << r.error().Text();
  return ev;
}

// ASCII upper-casing. The cast to unsigned char keeps std::toupper away from negative char values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Canonical must give the compact array [0,pubkey,created_at,kind,tags,content], and these cases
// pin down exactly which bytes it escapes.
TEST(CanonicalTest, Forms) {
  struct Case {
    const char* label;
    Event ev;
    std::string want;
  };
  Event full;
  full.Pubkey = kVec0Pub;
  full.CreatedAt = 1700000000;
  full.Kind = 1;
  full.Tags = Tags{{"t", "a\"b"}, {}};
  full.Content = "<b>&amp;\n\t\"end";

  Event absent;  // no tag list at all
  Event empty;
  empty.Tags = Tags{};

  Event strict;
  strict.Pubkey = "NOT HEX \"as is\"";  // the public key is inserted unchanged
  strict.CreatedAt = -5;
  strict.Kind = 10002;
  strict.Tags = Tags{{"", "\x01\x1f"}};
  // The std::string literal suffix keeps the embedded NUL and the bytes after it; a plain char
  // literal would end the content at the NUL.
  strict.Content = "q\"b\\r\rt\tb\bf\fn\nz\x00\x7f \xe2\x80\xa8 \xff/"s;

  // "absent tags" and "empty tags" expect the same text, so a missing list and an empty list both
  // become [].
  std::vector<Case> cases = {
      {"full", full,
       "[0,\"f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9\",1700000000,1,"
       "[[\"t\",\"a\\\"b\"],[]],\"<b>&amp;\\n\\t\\\"end\"]"},
      {"absent tags", absent, "[0,\"\",0,0,[],\"\"]"},
      {"empty tags", empty, "[0,\"\",0,0,[],\"\"]"},
      // The seven escapes and nothing else: other control bytes, NUL, DEL,
      // U+2028, '/' and even an invalid byte stand raw.
      {"strict escapes", strict,
       "[0,\"NOT HEX \"as is\"\",-5,10002,[[\"\",\"\x01\x1f\"]],"
       "\"q\\\"b\\\\r\\rt\\tb\\bf\\fn\\nz\x00\x7f \xe2\x80\xa8 \xff/\"]"s},
  };
  for (const auto& c : cases) EXPECT_EQ(Canonical(c.ev), c.want) << c.label;
}

// The last two checks mirror the canonical test: absent and empty tag lists serialize identically,
// so their ids must match as well.
TEST(ComputeIDTest, KnownIds) {
  Event full;
  full.Pubkey = kVec0Pub;
  full.CreatedAt = 1700000000;
  full.Kind = 1;
  full.Tags = Tags{{"t", "a\"b"}, {}};
  full.Content = "<b>&amp;\n\t\"end";
  EXPECT_EQ(ComputeID(full), "935df4d02c957b7537614982e0610584576766612d7a56f4249456f1e1f7df80");

  Event absent, empty;
  empty.Tags = Tags{};
  EXPECT_EQ(ComputeID(absent), "ae5164a4ff06ca0f58560c4d355248de1491f6cb1815ed12840167d0005b3ca5");
  EXPECT_EQ(ComputeID(absent), ComputeID(empty));
}

// Only Pubkey, ID and Sig are set, so each outcome rests on those three fields alone; upper-case
// hex must decode to the same bytes.
TEST(ValidSigTest, Bip340Vectors) {
  struct Case {
    const char* label;
    std::string pub, msg, sig;
    bool want;
  };
  std::string badSig = kVec1Sig;
  // Setting the last hex digit to '1' if it was '0', and to '0' otherwise, changes the signature
  // whatever that digit was.
  badSig[127] = badSig[127] == '0' ? '1' : '0';
  std::string badMsg = kVec1Msg;
  badMsg[0] = '3';
  std::vector<Case> cases = {
      {"vector 0", kVec0Pub, kVec0Msg, kVec0Sig, true},
      {"vector 1", kVec1Pub, kVec1Msg, kVec1Sig, true},
      {"vector 1 upper-case hex", upper(kVec1Pub), upper(kVec1Msg), upper(kVec1Sig), true},
      {"signature altered", kVec1Pub, kVec1Msg, badSig, false},
      {"message altered", kVec1Pub, badMsg, kVec1Sig, false},
      {"other key", kVec0Pub, kVec1Msg, kVec1Sig, false},
      // All ones is above the field size, so it is no x coordinate at all.
      {"key not on the curve", std::string(64, 'f'), kVec1Msg, kVec1Sig, false},
  };
  for (const auto& c : cases) {
    Event ev;
    ev.Pubkey = c.pub;
    ev.ID = c.msg;
    ev.Sig = c.sig;
    EXPECT_EQ(ValidSig(ev), c.want) << c.label;
  }
}

// Each case copies the good event and overwrites one string field through a pointer to member.
// Lengths are in hex digits: 62 digits is 31 bytes, 66 is 33 bytes, and 63 is an odd length. Both
// ValidSig and Valid must reject every case.
TEST(ValidSigTest, MalformedFieldsFail) {
  const Event good = signedNote("malformed fields");
  ASSERT_TRUE(ValidSig(good));
  struct Case {
    const char* label;
    std::string Event::*field;
    std::string value;
  };
  std::vector<Case> cases = {
      {"pubkey 31 bytes", &Event::Pubkey, good.Pubkey.substr(0, 62)},
      {"pubkey 33 bytes", &Event::Pubkey, good.Pubkey + "00"},
      {"pubkey odd length", &Event::Pubkey, good.Pubkey.substr(0, 63)},
      {"pubkey not hex", &Event::Pubkey, "zz" + good.Pubkey.substr(2)},
      {"pubkey empty", &Event::Pubkey, ""},
      {"sig 63 bytes", &Event::Sig, good.Sig.substr(0, 126)},
      {"sig 65 bytes", &Event::Sig, good.Sig + "00"},
      {"sig not hex", &Event::Sig, good.Sig.substr(0, 126) + "g0"},
      {"id 31 bytes", &Event::ID, good.ID.substr(0, 62)},
      {"id 33 bytes", &Event::ID, good.ID + "00"},
      {"id not hex", &Event::ID, "x" + good.ID.substr(1)},
  };
  for (const auto& c : cases) {
    Event ev = good;
    ev.*c.field = c.value;
    EXPECT_FALSE(ValidSig(ev)) << c.label;
    EXPECT_FALSE(Valid(ev)) << c.label;
  }
}

// Changing the case of the ID keeps its bytes, so the signature still verifies, but ValidID
// compares the text with the recomputed id and fails. Every later case changes an input of the
// canonical form.
TEST(ValidTest, IdIsComparedAsText) {
  const Event good = signedNote("check me");
  EXPECT_TRUE(ValidID(good));
  EXPECT_TRUE(Valid(good));

  Event capitals = good;
  capitals.ID = upper(good.ID);
  ASSERT_NE(capitals.ID, good.ID);  // a hash with no letter at all is possible, not here
  EXPECT_FALSE(ValidID(capitals));
  EXPECT_FALSE(Valid(capitals));
  EXPECT_TRUE(ValidSig(capitals)) << "the same bytes still carry a good signature";

  struct Case {
    const char* label;
    void (*change)(Event&);
  };
  // The nullptr entry is a marker that the loop handles on its own instead of calling a change
  // function.
  std::vector<Case> cases = {
      {"content", [](Event& e) { e.Content += "!"; }},
      {"kind", [](Event& e) { e.Kind = 7; }},
      {"created_at", [](Event& e) { e.CreatedAt += 1; }},
      {"tag added", [](Event& e) { e.Tags->push_back({"t", "x"}); }},
      {"tags absent stays valid", nullptr},
  };
  for (const auto& c : cases) {
    Event ev = good;
    if (c.change == nullptr) {
      ev.Tags.reset();  // no list and an empty list hash alike
      EXPECT_TRUE(Valid(ev)) << c.label;
      continue;
    }
    c.change(ev);
    EXPECT_FALSE(ValidID(ev)) << c.label;
    EXPECT_FALSE(Valid(ev)) << c.label;
  }
}

// The stale ID and Pubkey must be replaced by Sign, and the signature must be 64 bytes, which is
// 128 hex digits.
TEST(SignTest, MatchesBip340VectorAndIsDeterministic) {
  Event ev = note("deterministic");
  ev.Tags = Tags{{"p", kVec1Pub}};
  ev.ID = "stale";
  ev.Pubkey = "stale";
  Event first = ev;
  ASSERT_TRUE(Sign(first, kVec0Sec).has_value());
  EXPECT_EQ(first.Pubkey, kVec0Pub);
  EXPECT_EQ(first.ID, ComputeID(first));
  EXPECT_EQ(first.Sig.size(), 128u);
  EXPECT_TRUE(Valid(first));
  // Sign leaves what the caller set alone.
  EXPECT_EQ(first.CreatedAt, ev.CreatedAt);
  EXPECT_EQ(first.Kind, ev.Kind);
  EXPECT_EQ(first.Tags, ev.Tags);
  EXPECT_EQ(first.Content, ev.Content);

  Event second = ev;
  // An upper-case secret key must decode to the same key and give an identical result.
  ASSERT_TRUE(Sign(second, upper(kVec0Sec)).has_value());
  EXPECT_EQ(second.Pubkey, first.Pubkey);
  EXPECT_EQ(second.ID, first.ID);
  EXPECT_EQ(second.Sig, first.Sig) << "no auxiliary data: the signature depends on key and id only";

  // Signing an event whose id is the zero message with key 3 is vector 0;
  // check the signing path against it through the internal helper.
  secp256k1_keypair kp;
  // The 32-byte big-endian form of secret key 3, the same key as kVec0Sec.
  unsigned char sk[32] = {};
  sk[31] = 3;
  ASSERT_TRUE(secp256k1_keypair_create(internal::SigningContext(), &kp, sk));
  unsigned char sig[64];
  unsigned char msg[32] = {};
  // Signs the all-zero 32-byte message directly, outside Sign, using the same context that Sign
  // uses.
  ASSERT_TRUE(secp256k1_schnorrsig_sign32(internal::SigningContext(), sig, msg, &kp, nullptr));
  Event vec;
  vec.Pubkey = kVec0Pub;
  vec.ID = kVec0Msg;
  std::string sigHex;
  // Encodes the high nibble and then the low nibble in lower-case hex, to match the constant.
  for (unsigned char b : sig) sigHex += "0123456789abcdef"[b >> 4], sigHex += "0123456789abcdef"[b & 15];
  EXPECT_EQ(sigHex, kVec0Sig);
}

// Every bad key must fail with an error that starts with "decode private key: " and must leave ID,
// Pubkey and Sig as they were, so no field may be written before the key is accepted. Zero, the
// group order and anything above it fall outside the valid key range.
TEST(SignTest, RejectsBadKeysAndLeavesEventUntouched) {
  struct Case {
    const char* label;
    std::string key;
  };
  std::vector<Case> cases = {
      {"empty", ""},
      {"not hex", std::string(63, '1') + "x"},
      {"odd length", std::string(63, '1')},
      {"31 bytes", std::string(62, '1')},
      {"33 bytes", std::string(66, '1')},
      {"zero", std::string(64, '0')},
      {"group order", kOrder},
      {"above group order", std::string(64, 'f')},
  };
  for (const auto& c : cases) {
    Event ev = note("untouched");
    ev.ID = "old id";
    ev.Pubkey = "old pubkey";
    ev.Sig = "old sig";
    const Event before = ev;
    auto r = Sign(ev, c.key);
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_TRUE(r.error().Text().starts_with("decode private key: ")) << c.label << ": " << r.error().Text();
    EXPECT_EQ(ev.ID, before.ID) << c.label;
    EXPECT_EQ(ev.Pubkey, before.Pubkey) << c.label;
    EXPECT_EQ(ev.Sig, before.Sig) << c.label;
  }

  // n-1 is the top of the accepted range, so signing with it must succeed and produce a valid
  // event.
  Event top = note("largest key");
  ASSERT_TRUE(Sign(top, kOrderMinus1).has_value());
  EXPECT_TRUE(Valid(top));
}

// Two fresh identities must differ, and both the private key hex and the public key must be 64
// lower-case hex digits. Signing with the hex key and signing with the Identity must give
// byte-identical events.
TEST(IdentityTest, NewIdentitySignsAsItsHexKey) {
  auto a = NewIdentity();
  auto b = NewIdentity();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_NE(a->PubKey, b->PubKey);

  const std::string hex = PrivKeyHex(*a);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  ASSERT_EQ(a->PubKey.size(), 64u);
  EXPECT_EQ(a->PubKey.find_first_not_of("0123456789abcdef"), std::string::npos) << a->PubKey;

  Event byHex = note("identity");
  Event byIdentity = byHex;
  ASSERT_TRUE(Sign(byHex, hex).has_value());
  ASSERT_TRUE(Sign(byIdentity, *a).has_value());
  EXPECT_EQ(byHex.Pubkey, a->PubKey);
  EXPECT_EQ(byIdentity.Pubkey, a->PubKey);
  EXPECT_EQ(byIdentity.ID, byHex.ID);
  EXPECT_EQ(byIdentity.Sig, byHex.Sig);
  EXPECT_TRUE(Valid(byIdentity));

  // An identity built by hand, or whose key pair belongs to another key,
  // signs with its PrivKey.
  Identity manual;
  manual.PrivKey = a->PrivKey;
  Identity mismatched = *b;
  mismatched.PrivKey = a->PrivKey;
  // Both must reproduce byHex.Sig exactly; this only holds because signing is deterministic for a
  // given key and id.
  for (const Identity* id : {&manual, &mismatched}) {
    Event ev = note("identity");
    ASSERT_TRUE(Sign(ev, *id).has_value());
    EXPECT_EQ(ev.Pubkey, a->PubKey);
    EXPECT_EQ(ev.Sig, byHex.Sig);
  }
}

// Four threads each sign and check 20 notes. Each thread writes only its own slot of good, so no
// locking is needed, and the counts are read only after every thread has been joined.
TEST(ConcurrencyTest, SigningAndCheckingFromManyThreads) {
  // The signing context is created lazily by whichever thread comes first.
  std::vector<std::thread> threads;
  std::vector<int> good(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &good] {
      for (int i = 0; i < 20; ++i) {
        auto id = NewIdentity();
        // If NewIdentity fails, the thread stops early and its count falls short of 20, which the
        // final check reports.
        if (!id) return;
        Event ev = note("thread " + std::to_string(t) + " note " + std::to_string(i));
        // If DecodeEvent fails, value_or gives an Event with an empty ID, which cannot equal the
        // signed ID, so the note is not counted.
        if (Sign(ev, *id) && Valid(ev) && DecodeEvent(EncodeEvent(ev)).value_or(Event{}).ID == ev.ID) ++good[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(good[t], 20) << "thread " << t;
}

TEST(EncodeEventTest, WireForm) {
  Event ev;
  ev.ID = "aa";
  ev.Pubkey = "bb";
  ev.CreatedAt = 1700000000;
  ev.Kind = 10002;
  ev.Tags = Tags{{"r", "wss://x/"}, {}};
  ev.Content = "<&>\n\"\\\x01\x1f\x7f\xe2\x80\xa8"s;
  ev.Sig = "cc";
  EXPECT_EQ(EncodeEvent(ev),
            "{\"id\":\"aa\",\"pubkey\":\"bb\",\"created_at\":1700000000,\"kind\":10002,"
            "\"tags\":[[\"r\",\"wss://x/\"],[]],\"content\":\"<&>\\n\\\"\\\\\\u0001\\u001f\x7f\xe2\x80\xa8\","
            "\"sig\":\"cc\"}");

  Event absent;
  absent.Kind = -1;
  EXPECT_EQ(EncodeEvent(absent),
            "{\"id\":\"\",\"pubkey\":\"\",\"created_at\":0,\"kind\":-1,\"tags\":null,\"content\":\"\",\"sig\":\"\"}");

  // AppendEventJson must add exactly the EncodeEvent text after whatever the buffer already holds.
  std::string out = "[\"EVENT\",";
  AppendEventJson(out, absent);
  EXPECT_EQ(out, "[\"EVENT\"," + EncodeEvent(absent));
}

TEST(EncodeEventTest, RoundTrip) {
  std::vector<Event> events;
  events.push_back(signedNote("plain"));
  // The string literal suffix keeps the NUL inside the content.
  events.push_back(signedNote("nul \x00 bell \x07 esc \x1b"s));
  events.push_back(signedNote("ü 🎉 \u2028 <&> \"q\" \\ \t\r\n"));
  Event noTags = signedNote("no tags");
  // The tag list is removed after signing. The event still verifies because absent and empty lists
  // hash alike, and decoding must give back an absent list from null.
  noTags.Tags.reset();
  events.push_back(noTags);
  Event tagged = note("tagged");
  // Covers an empty tag, an empty item inside a tag and a one-item tag holding a control byte.
  tagged.Tags = Tags{{"e", std::string(64, 'a'), "", "root"}, {}, {"\x02"}};
  ASSERT_TRUE(Sign(tagged, kVec0Sec).has_value());
  events.push_back(tagged);
  for (const auto& ev : events) {
    auto back = DecodeEvent(EncodeEvent(ev));
    ASSERT_TRUE(back.has_value()) << ev.Content << ": " << back.error().Text();
    EXPECT_EQ(back->ID, ev.ID);
    EXPECT_EQ(back->Pubkey, ev.Pubkey);
    EXPECT_EQ(back->CreatedAt, ev.CreatedAt);
    EXPECT_EQ(back->Kind, ev.Kind);
    EXPECT_EQ(back->Tags, ev.Tags);
    EXPECT_EQ(back->Content, ev.Content);
    EXPECT_EQ(back->Sig, ev.Sig);
    EXPECT_TRUE(Valid(*back)) << ev.Content;
  }
}

// Key names match regardless of case, the last duplicate wins across case variants, unknown keys
// are skipped, and a null value leaves the field at its default.
TEST(DecodeEventTest, Rules) {
  struct Case {
    const char* label;
    std::string json;
    Event want;
  };
  // Builds an expected event that sets only id, kind, tags and content.
  auto ev = [](std::string id, int64_t kind, std::optional<Tags> tags, std::string content) {
    Event e;
    e.ID = std::move(id);
    e.Kind = kind;
    e.Tags = std::move(tags);
    e.Content = std::move(content);
    return e;
  };
  std::vector<Case> cases = {
      {"all fields",
       R"({"id":"i","pubkey":"p","created_at":17,"kind":1,"tags":[["a","b"]],"content":"c","sig":"s"})",
       [] {
         Event e;
         e.ID = "i", e.Pubkey = "p", e.CreatedAt = 17, e.Kind = 1, e.Tags = Tags{{"a", "b"}}, e.Content = "c",
         e.Sig = "s";
         return e;
       }()},
      {"keys in another order and case", R"({"Content":"c","KIND":3,"Id":"i"})", ev("i", 3, std::nullopt, "c")},
      {"later duplicate wins", R"({"kind":1,"kind":2,"KIND":4})", ev("", 4, std::nullopt, "")},
      {"unknown keys ignored", R"({"kind":1,"extra":{"x":[1,2]},"kindx":9})", ev("", 1, std::nullopt, "")},
      {"null leaves empty", R"({"id":null,"kind":null,"content":null,"tags":null})", ev("", 0, std::nullopt, "")},
      {"tags null after a list", R"({"tags":[["a"]],"tags":null})", ev("", 0, std::nullopt, "")},
      {"empty tags", R"({"tags":[]})", ev("", 0, Tags{}, "")},
      {"nulls inside tags", R"({"tags":[null,["a",null,"b"]]})", ev("", 0, Tags{{}, {"a", "", "b"}}, "")},
      {"escapes decoded", R"({"content":"\u00fc\n\"\u0001\ud83c\udf89"})",
       ev("", 0, std::nullopt, "\xc3\xbc\n\"\x01\xf0\x9f\x8e\x89")},
      {"negative and large integers", R"({"kind":-1,"created_at":9223372036854775807})",
       [] {
         Event e;
         e.Kind = -1;
         // The largest int64 must be accepted as created_at.
         e.CreatedAt = 9223372036854775807;
         return e;
       }()},
      {"top-level null", "null", Event{}},
  };
  for (const auto& c : cases) {
    auto got = DecodeEvent(c.json);
    ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().Text();
    EXPECT_EQ(got->ID, c.want.ID) << c.label;
    EXPECT_EQ(got->Pubkey, c.want.Pubkey) << c.label;
    EXPECT_EQ(got->CreatedAt, c.want.CreatedAt) << c.label;
    EXPECT_EQ(got->Kind, c.want.Kind) << c.label;
    EXPECT_EQ(got->Tags, c.want.Tags) << c.label;
    EXPECT_EQ(got->Content, c.want.Content) << c.label;
    EXPECT_EQ(got->Sig, c.want.Sig) << c.label;
  }
}

// Each expected error is matched as a substring. Integer fields refuse fractions, exponents,
// strings and values past the int64 range. Tags allow exactly two levels of nesting, with only
// strings or nulls inside. A bad later duplicate fails the whole decode even though an earlier
// duplicate was good.
TEST(DecodeEventTest, WrongKindsFail) {
  struct Case {
    const char* label;
    std::string json;
    std::string wantError;
  };
  std::vector<Case> cases = {
      {"fractional kind", R"({"kind":1.5})", "cannot unmarshal number 1.5 into Event.kind of type int64"},
      {"exponent created_at", R"({"created_at":1e3})", "Event.created_at"},
      {"kind as string", R"({"kind":"1"})", "cannot unmarshal string into Event.kind of type int64"},
      {"kind beyond int64", R"({"kind":9223372036854775808})", "Event.kind"},
      {"id as number", R"({"id":5})", "cannot unmarshal number into Event.id of type string"},
      {"content as bool", R"({"content":true})", "Event.content"},
      {"sig as object", R"({"sig":{}})", "Event.sig"},
      {"tags as object", R"({"tags":{}})", "Event.tags"},
      {"tag not a list", R"({"tags":["a"]})", "Event.tags"},
      {"tag item a number", R"({"tags":[["a",1]]})", "Event.tags"},
      {"nested too deep", R"({"tags":[[["a"]]]})", "Event.tags"},
      {"top-level array", R"([1,2])", "cannot unmarshal array"},
      {"top-level string", R"("x")", "cannot unmarshal string"},
      {"bad json", R"({"kind":)", "invalid json"},
      {"bad field later wins nothing", R"({"kind":1,"kind":"x"})", "Event.kind"},
  };
  for (const auto& c : cases) {
    auto got = DecodeEvent(c.json);
    ASSERT_FALSE(got.has_value()) << c.label;
    EXPECT_NE(got.error().Text().find(c.wantError), std::string::npos) << c.label << ": " << got.error().Text();
  }
}

// Builds an EVENT relay message around the encoded event, parses it once, and decodes the third
// array element straight from the parsed element.
TEST(DecodeEventTest, FromElementOfRelayMessage) {
  const Event ev = signedNote("from a relay");
  std::string msg = "[\"EVENT\",\"sub\",";
  AppendEventJson(msg, ev);
  msg += "]";
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, msg);
  ASSERT_TRUE(root.has_value());
  auto arr = root->get_array();
  ASSERT_FALSE(arr.error());
  auto third = arr.at(2);
  ASSERT_FALSE(third.error());
  // value_unsafe is used only after the error check just above it.
  auto got = DecodeEvent(third.value_unsafe());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->ID, ev.ID);
  EXPECT_TRUE(Valid(*got));
}

TEST(DecodeEventTest, InvalidUtf8IsReplacedAndBreaksTheId) {
  // A relay that sends invalid UTF-8 gets it replaced by U+FFFD, so the id
  // no longer matches what the author hashed: such an event is rejected.
  Event ev = signedNote(std::string("bad \xff byte"));
  ASSERT_TRUE(Valid(ev));
  auto got = DecodeEvent(EncodeEvent(ev));
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->Content, "bad \xef\xbf\xbd byte");
  EXPECT_FALSE(Valid(*got));
}

}  // namespace
}  // namespace quorvel::nostr
