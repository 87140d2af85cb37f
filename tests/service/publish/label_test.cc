/*
 * Tests loading the label signing key from a file and building label events from verdicts. A
 * `LabelKeyTest` fixture writes each case's text into a fresh temporary directory with a chosen
 * permission mode and hands the path to `LoadLabelKey`. Accepted inputs must all yield the same
 * public key, and each rejected input must give an exact error that never quotes the file's
 * contents. `LabelEvent` is checked for its tags, content, kind, timestamp and a valid signature.
 */
#include "service/publish/label_key.h"
#include "service/publish/label_event.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "nostr/nip19.h"
#include "service/settings.h"

namespace quorvel::service {
namespace {

// A secret and its public key, from the BIP-340 test vectors (index 1).
const std::string kSecretHex = "b7e200be023d6c97e7e8f602a621915d455948d5b475ab4191cd9ebb7bc7374a";
const std::string kPubkeyHex = "dff1d77f2a671c5f36183726db2341be58feae1da2deced843240f7b502ba659";

std::string nsecOf(const std::string& hex) {
  std::vector<uint8_t> bytes;
  // Each pair of hex digits becomes one byte, so 64 digits give the 32-byte secret; `value()`
  // assumes the encoding succeeds.
  for (size_t i = 0; i < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return nostr::bech32Encode("nsec", bytes).value();
}

// The same string with its last checksum character changed.
std::string badChecksum(std::string s) {
  // A 'q' becomes 'p' and anything else becomes 'q', so the character always changes.
  s.back() = s.back() == 'q' ? 'p' : 'q';
  return s;
}

class LabelKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/quorvel-label-key-XXXXXX";
    // `mkdtemp` rewrites the X's of `tmpl` in place, which is why `dir_` is copied from `tmpl`
    // afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text, mode_t mode) {
    std::string path = dir_ + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, before `chmod`
    // runs.
    std::ofstream(path) << text;
    // The mode is set after writing, so the process umask does not decide the tested permissions.
    chmod(path.c_str(), mode);
    return path;
  }
  std::string dir_;
};

TEST_F(LabelKeyTest, HexAndNsecGiveTheSameKey) {
  struct Case {
    const char* label;
    std::string text;
    mode_t mode;
  };
  const Case cases[] = {
      {"hex", kSecretHex, 0600},
      {"hex with a newline and blanks", "  " + kSecretHex + "\n", 0400},
      {"upper-case hex", "B7E151628AED2A6ABF7158809CF4F3C762E7160F38B4DA56A784D9045190CFEF", 0600},
      {"nsec", nsecOf(kSecretHex) + "\n", 0600},
      {"owner may write and run it", kSecretHex, 0700},
  };
  // The counter gives every case its own file name in the shared directory.
  int i = 0;
  for (const auto& c : cases) {
    auto id = LoadLabelKey(write("ok" + std::to_string(i++), c.text, c.mode));
    // `gtest` streams the message only on failure, so `error()` is read only when there is no
    // value.
    ASSERT_TRUE(id.has_value()) << c.label << ": " << id.error().Text();
    EXPECT_EQ(id->PubKey, kPubkeyHex) << c.label;
  }
}

TEST_F(LabelKeyTest, EachFaultIsRefusedWithoutQuotingTheFile) {
  struct Case {
    const char* label;
    // Cases with 0400 and 0700 are accepted, so only group and other permission bits make a key
    // refused.
    std::string text;
    mode_t mode;
    std::string cause;  // the error text after "label key <path>: "
  };
  const std::string zero(64, '0');
  // A secret must lie between 1 and this secp256k1 group order minus one, so both zero and the
  // order itself are refused.
  const std::string order = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  const Case cases[] = {
      {"readable by others", kSecretHex, 0644, "readable by group or others (mode 0644): chmod 600 it"},
      {"readable by group", kSecretHex, 0640, "readable by group or others (mode 0640): chmod 600 it"},
      {"readable by others only", kSecretHex, 0604, "readable by group or others (mode 0604): chmod 600 it"},
      {"empty", "", 0600, "not 64 hex digits or an nsec key"},
      {"63 hex digits", kSecretHex.substr(1), 0600, "not 64 hex digits or an nsec key"},
      {"not hex", std::string(64, 'g'), 0600, "not 64 hex digits or an nsec key"},
      {"two keys", kSecretHex + "\n" + kSecretHex, 0600, "not 64 hex digits or an nsec key"},
      {"an npub", "npub1" + nsecOf(kSecretHex).substr(5), 0600, "not 64 hex digits or an nsec key"},
      {"nsec with a bad checksum", badChecksum(nsecOf(kSecretHex)), 0600, "not 64 hex digits or an nsec key"},
      {"huge", std::string(4096, 'a'), 0600, "not 64 hex digits or an nsec key"},
      {"zero", zero, 0600, "invalid secret key"},
      {"the group order", order, 0600, "invalid secret key"},
  };
  int i = 0;
  for (const auto& c : cases) {
    const std::string path = write("bad" + std::to_string(i++), c.text, c.mode);
    auto id = LoadLabelKey(path);
    ASSERT_FALSE(id.has_value()) << c.label;
    EXPECT_EQ(id.error().Text(), "label key " + path + ": " + c.cause) << c.label;
    // The first 16 hex digits of the secret must not appear in any error text.
    EXPECT_EQ(id.error().Text().find(kSecretHex.substr(0, 16)), std::string::npos) << c.label;
  }
  auto missing = LoadLabelKey(dir_ + "/missing");
  ASSERT_FALSE(missing.has_value());
  // A missing file reports the system error text after the path.
  EXPECT_EQ(missing.error().Text(), "label key " + dir_ + "/missing: No such file or directory");
  auto directory = LoadLabelKey(dir_);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().Text(), "label key " + dir_ + ": not a regular file");
}

TEST(LabelEventTest, TagsAndContent) {
  std::array<unsigned char, 32> secret{};
  // A secret scalar of 7 is used, so the key depends on nothing but this byte.
  secret[31] = 7;
  auto key = nostr::IdentityFromSecret(secret).value();
  nostr::Event note;
  note.ID = std::string(64, 'a');
  note.Pubkey = std::string(64, 'b');
  note.Kind = 1;
  grammar::Verdict ai;
  ai.Confidence = 0.9;
  ai.Label = "AI (90%)";
  grammar::Verdict humanTroll;
  humanTroll.Human = true;
  humanTroll.Confidence = 0.625;
  humanTroll.TrollScore = 0.25;
  humanTroll.TrollLabel = "MANIPULATION (25%)";
  const std::string ns = "org.example.test";
  const std::string hint(homeRelay);
  const std::string digest(64, 'c');
  struct Case {
    const char* label;
    grammar::Verdict v;
    std::string sha;
    nostr::Tags tags;
    std::string content;
  };
  const Case cases[] = {
      {"ai",
       ai,
       digest,
       {{"L", ns}, {"l", "ai", ns}, {"e", note.ID, hint}, {"p", note.Pubkey, hint}},
       "confidence 90%; quorvel sha256 " + digest},
      {"human with manipulation, digest unknown",
       humanTroll,
       "",
       {{"L", ns}, {"l", "human", ns}, {"l", "manipulation", ns}, {"e", note.ID, hint}, {"p", note.Pubkey, hint}},
       "confidence 62%, manipulation 25%"},
  };
  for (const auto& c : cases) {
    auto ev = LabelEvent(note, c.v, key, ns, c.sha, 1700000000);
    ASSERT_TRUE(ev.has_value()) << c.label;
    EXPECT_EQ(ev->Kind, 1985) << c.label;
    EXPECT_EQ(ev->CreatedAt, 1700000000) << c.label;
    EXPECT_EQ(ev->Pubkey, key.PubKey) << c.label;
    EXPECT_EQ(*ev->Tags, c.tags) << c.label;
    EXPECT_EQ(ev->Content, c.content) << c.label;
    // Beyond the field checks, the event must also pass `nostr::Valid`.
    EXPECT_TRUE(nostr::Valid(*ev)) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::service
