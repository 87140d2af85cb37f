#include "nostr/event.h"

#include <simdjson.h>

#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <array>
#include <charconv>
#include <cstring>

#include "base/format.h"
#include "base/hex.h"
#include "base/json_write.h"
#include "nostr/identity.h"

namespace quorvel::nostr {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

template <size_t N>
void hexInto(const std::array<unsigned char, N>& bytes, char* out) {
  for (size_t i = 0; i < N; ++i) {
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<size_t>(end - buf));
}

// Writes the tag list as a JSON array of arrays, each string by `appendString`
// (the canonical and the wire form differ only there).
void appendTags(std::string& out, const Tags& tags, void (*appendString)(std::string&, std::string_view)) {
  out += '[';
  for (size_t t = 0; t < tags.size(); ++t) {
    if (t) out += ',';
    out += '[';
    for (size_t i = 0; i < tags[t].size(); ++i) {
      if (i) out += ',';
      appendString(out, tags[t][i]);
    }
    out += ']';
  }
  out += ']';
}

// Appends [0,"<pubkey>",<created_at>,<kind>,<tags>,<content>]: the NIP-01
// array whose bytes every client hashes. Only the strict escapes are used, so
// a byte any client leaves raw stays raw here too.
void appendCanonical(std::string& out, const Event& ev) {
  out += "[0,\"";
  out += ev.Pubkey;  // inserted unchanged, as the author's software did
  out += "\",";
  appendInt(out, ev.CreatedAt);
  out += ',';
  appendInt(out, ev.Kind);
  out += ',';
  // An absent tag list hashes like an empty one.
  static const Tags kNoTags;
  appendTags(out, ev.Tags ? *ev.Tags : kNoTags, base::AppendCanonicalJsonString);
  out += ',';
  base::AppendCanonicalJsonString(out, ev.Content);
  out += ']';
}

// The SHA-256 of the canonical form, built in a per-thread buffer that keeps
// its capacity between calls so that checking a stream of events does not
// allocate for each one.
base::Sha256Digest canonicalDigest(const Event& ev) {
  thread_local std::string buf;
  buf.clear();
  appendCanonical(buf, ev);
  base::Sha256Digest d = base::Sha256(buf);
  if (buf.capacity() > (1u << 20)) std::string().swap(buf);  // do not pin a huge buffer
  return d;
}

// True when `id` is exactly the lowercase hex of `digest`.
bool idMatches(std::string_view id, const base::Sha256Digest& digest) {
  if (id.size() != 64) return false;
  char hex[64];
  hexInto(digest, hex);
  return std::memcmp(hex, id.data(), 64) == 0;
}

// Steps of the signature check after the id: the key must be 32 bytes that
// parse as an x-only key, the signature 64 bytes, and it must verify over msg32.
bool verify(const Event& ev, const unsigned char* msg32) {
  std::array<unsigned char, 32> pub;
  std::array<unsigned char, 64> sig;
  secp256k1_xonly_pubkey key;
  if (!base::HexDecodeFixed(ev.Pubkey, pub)) return false;
  if (!secp256k1_xonly_pubkey_parse(secp256k1_context_static, &key, pub.data())) return false;
  // A 64-byte BIP-340 signature has no further structure to parse: r and s
  // are range-checked by the verification itself.
  if (!base::HexDecodeFixed(ev.Sig, sig)) return false;
  return secp256k1_schnorrsig_verify(secp256k1_context_static, sig.data(), msg32, 32, &key) == 1;
}

constexpr std::string_view kFields[] = {"id", "pubkey", "created_at", "kind", "tags", "content", "sig"};
constexpr std::string_view kFieldNames[] = {"Event.id",   "Event.pubkey",  "Event.created_at", "Event.kind",
                                            "Event.tags", "Event.content", "Event.sig"};

base::Result<void> decodeTags(const base::json::Element& e, std::optional<Tags>& out) {
  using base::json::Element;
  if (e.is_null()) {
    out.reset();  // a null list is no list, whatever came before
    return base::Ok();
  }
  if (!e.is_array()) return base::Fail(base::json::KindError(e, "Event.tags", "[][]string"));
  Tags tags;
  // The array is copied out of the simdjson_result first: ranging over the
  // temporary result's value would leave the loop on a dead object.
  simdjson::dom::array outer = e.get_array().value_unsafe();
  for (Element tagElem : outer) {
    std::vector<std::string>& tag = tags.emplace_back();
    if (tagElem.is_null()) continue;  // the zero value: an empty tag
    if (!tagElem.is_array()) return base::Fail(base::json::KindError(tagElem, "Event.tags", "[]string"));
    simdjson::dom::array inner = tagElem.get_array().value_unsafe();
    for (Element item : inner) {
      std::string& s = tag.emplace_back();
      if (auto r = base::json::DecodeString(item, s, "Event.tags"); !r) return r;
    }
  }
  out = std::move(tags);
  return base::Ok();
}

}  // namespace

std::string Canonical(const Event& ev) {
  std::string out;
  out.reserve(96 + ev.Content.size() + 16);
  appendCanonical(out, ev);
  return out;
}

std::string ComputeID(const Event& ev) {
  base::Sha256Digest d = canonicalDigest(ev);
  std::string out(64, '\0');
  hexInto(d, out.data());
  return out;
}

bool ValidID(const Event& ev) { return idMatches(ev.ID, canonicalDigest(ev)); }

bool ValidSig(const Event& ev) {
  std::array<unsigned char, 32> id;
  return base::HexDecodeFixed(ev.ID, id) && verify(ev, id.data());
}

bool Valid(const Event& ev) {
  base::Sha256Digest d = canonicalDigest(ev);
  // After the string comparison the id's bytes are the digest itself.
  return idMatches(ev.ID, d) && verify(ev, d.data());
}

base::Result<void> Sign(Event& ev, std::string_view privKeyHex) {
  std::array<unsigned char, 32> sk;
  if (privKeyHex.size() != 64) {
    auto decoded = base::HexDecode(privKeyHex);
    if (!decoded) return base::Fail(base::Errorf("decode private key: %w", decoded.error()));
    return base::Fail(base::Errorf("decode private key: %d bytes, want 32", decoded->size()));
  }
  if (!base::HexDecodeFixed(privKeyHex, sk)) {
    auto decoded = base::HexDecode(privKeyHex);  // only for its error text
    return base::Fail(base::Errorf("decode private key: %w",
                                   decoded ? base::Error::New("invalid hex") : decoded.error()));
  }
  // A key of 0 or not below the group order is refused rather than reduced:
  // reducing would sign with a key other than the one the caller holds.
  secp256k1_keypair kp;
  if (!secp256k1_ec_seckey_verify(secp256k1_context_static, sk.data()) ||
      !secp256k1_keypair_create(internal::SigningContext(), &kp, sk.data())) {
    return base::Fail(base::Error::New("decode private key: not a valid secp256k1 secret key"));
  }
  return internal::SignWithKeypair(ev, kp, internal::XOnlyHex(kp));
}

namespace internal {

base::Result<void> SignWithKeypair(Event& ev, const secp256k1_keypair& kp, std::string_view pubkeyHex) {
  ev.Pubkey.assign(pubkeyHex);
  base::Sha256Digest d = canonicalDigest(ev);
  ev.ID.resize(64);
  hexInto(d, ev.ID.data());
  std::array<unsigned char, 64> sig;
  // No auxiliary randomness: libsecp256k1 derives the nonce from the key and
  // the message alone.
  if (!secp256k1_schnorrsig_sign32(SigningContext(), sig.data(), d.data(), &kp, nullptr)) {
    return base::Fail(base::Errorf("sign: %w", base::Error::New("secp256k1_schnorrsig_sign32 failed")));
  }
  ev.Sig.resize(128);
  hexInto(sig, ev.Sig.data());
  return base::Ok();
}

std::string XOnlyHex(const secp256k1_keypair& kp) {
  secp256k1_xonly_pubkey xpk;
  std::array<unsigned char, 32> pub;
  // Both calls succeed for any key pair that keypair_create made.
  int ok = secp256k1_keypair_xonly_pub(secp256k1_context_static, &xpk, nullptr, &kp);
  ok &= secp256k1_xonly_pubkey_serialize(secp256k1_context_static, pub.data(), &xpk);
  (void)ok;
  std::string out(64, '\0');
  hexInto(pub, out.data());
  return out;
}

}  // namespace internal

void AppendEventJson(std::string& out, const Event& ev) {
  out += "{\"id\":";
  base::AppendWireJsonString(out, ev.ID);
  out += ",\"pubkey\":";
  base::AppendWireJsonString(out, ev.Pubkey);
  out += ",\"created_at\":";
  appendInt(out, ev.CreatedAt);
  out += ",\"kind\":";
  appendInt(out, ev.Kind);
  out += ",\"tags\":";
  if (!ev.Tags) {
    out += "null";
  } else {
    appendTags(out, *ev.Tags, base::AppendWireJsonString);
  }
  out += ",\"content\":";
  base::AppendWireJsonString(out, ev.Content);
  out += ",\"sig\":";
  base::AppendWireJsonString(out, ev.Sig);
  out += '}';
}

std::string EncodeEvent(const Event& ev) {
  std::string out;
  out.reserve(300 + ev.Content.size());
  AppendEventJson(out, ev);
  return out;
}

base::Result<Event> DecodeEvent(const base::json::Element& e) {
  Event ev;
  if (e.is_null()) return ev;
  if (!e.is_object()) return base::Fail(base::json::KindError(e, "Event", "nostr.Event"));
  simdjson::dom::object obj = e.get_object().value_unsafe();
  for (auto field : obj) {
    int f = base::json::MatchField(field.key, kFields);
    base::Result<void> r;
    switch (f) {
      case 0: r = base::json::DecodeString(field.value, ev.ID, kFieldNames[f]); break;
      case 1: r = base::json::DecodeString(field.value, ev.Pubkey, kFieldNames[f]); break;
      case 2: r = base::json::DecodeInteger(field.value, ev.CreatedAt, kFieldNames[f], "int64"); break;
      case 3: r = base::json::DecodeInteger(field.value, ev.Kind, kFieldNames[f], "int64"); break;
      case 4: r = decodeTags(field.value, ev.Tags); break;
      case 5: r = base::json::DecodeString(field.value, ev.Content, kFieldNames[f]); break;
      case 6: r = base::json::DecodeString(field.value, ev.Sig, kFieldNames[f]); break;
      default: break;  // unknown keys are ignored
    }
    if (!r) return base::Fail(r.error());
  }
  return ev;
}

base::Result<Event> DecodeEvent(std::string_view json) {
  // One parser per thread: its buffers are reused from call to call, and the
  // event is copied out before the next parse can touch them.
  thread_local simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, json);
  if (!root) return base::Fail(root.error());
  return DecodeEvent(*root);
}

}  // namespace quorvel::nostr
