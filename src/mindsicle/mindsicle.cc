#include "mindsicle/mindsicle.h"


#include "base/format.h"
#include "base/json_decode.h"
#include "ratio/ratio_json.h"

namespace quorvel::mindsicle {
namespace {

using base::Ok;
using base::json::DecodeInteger;
using base::json::DecodeString;
using base::json::Element;
using base::json::KindError;
using base::json::MatchField;
namespace sj = spore::json;

// What thawing builds per item of a record, charged to the decode's budget
// (base::json::Budget) with the decoded records themselves: a lattice node
// per record (its block slot, locks, inline neighbours and vacancy entry), a
// constraint object and its pointer per tag, two neighbour pointers per
// listed neighbour (one on each end), and a frozen element with its control
// block per occupant or candidate.
constexpr uint64_t thawedNodeBytes = 320;
constexpr uint64_t thawedTagBytes = 96;
constexpr uint64_t thawedNeighborBytes = 16;
constexpr uint64_t thawedElementBytes = 112;

// Charges `per` bytes for each element of `v` when it is an array.
Result<void> chargeItems(const Element& v, uint64_t per) {
  if (!v.is_array()) return Ok();
  return base::json::Charge(per * sj::ArrayLength(v.get_array().value_unsafe()));
}

Result<void> decodeElementRecord(const Element& e, ElementRecord& out, std::string_view field) {
  if (e.is_null()) return Ok();
  if (!e.is_object()) return base::Fail(KindError(e, field, "mindsicle.ElementRecord"));
  static constexpr std::string_view kFields[] = {"type", "value"};
  simdjson::dom::object obj = e.get_object().value_unsafe();  // kept alive for the loop
  for (auto [key, value] : obj) {
    switch (MatchField(key, kFields)) {
      case 0: QUORVEL_TRY(DecodeString(value, out.Type, "ElementRecord.type")); break;
      case 1: QUORVEL_TRY(DecodeString(value, out.Value, "ElementRecord.value")); break;
      default: break;
    }
  }
  // The frozen element copies both strings.
  for (const std::string* str : {&out.Type, &out.Value}) {
    if (str->size() >= sizeof(std::string)) QUORVEL_TRY(base::json::Charge(str->size() + 1));
  }
  return base::json::Charge(thawedElementBytes);
}

enum NodeField {
  kID, kTags, kOccupant, kCandidates, kNeighbors, kHex, kLockIn, kBondCount, kPerm, kProjVertex, kProjKey,
  kProjPath, kAge,
};
constexpr std::string_view kNodeFields[] = {
    "id", "constraints", "occupant", "candidates", "neighbors", "hex", "lock_in",
    "bond_count", "perm", "proj_vertex", "proj_key", "proj_path", "age",
};

// The exact key names come first in every stored document, so the common
// case is one comparison per member in record order; MatchField handles the
// rest (other orders, other letter case).
int nodeField(std::string_view key, int expected) {
  if (expected < static_cast<int>(std::size(kNodeFields)) && kNodeFields[expected] == key) return expected;
  return MatchField(key, kNodeFields);
}

Result<void> decodeNodeRecord(const Element& e, NodeRecord& r) {
  if (e.is_null()) return Ok();
  if (!e.is_object()) return base::Fail(KindError(e, "Mindsicle.nodes", "mindsicle.NodeRecord"));
  int expected = 0;
  simdjson::dom::object obj = e.get_object().value_unsafe();  // kept alive for the loop
  for (auto [key, v] : obj) {
    int f = nodeField(key, expected);
    expected = f + 1;
    switch (f) {
      case kID: QUORVEL_TRY(DecodeInteger(v, r.ID, "NodeRecord.id", "uint64")); break;
      case kTags:
        QUORVEL_TRY(chargeItems(v, thawedTagBytes));
        QUORVEL_TRY(sj::DecodeOptionalList(v, r.Tags, "NodeRecord.constraints", [](const Element& item, std::string& s) {
          return DecodeString(item, s, "NodeRecord.constraints");
        }));
        break;
      case kOccupant:
        if (v.is_null()) {
          r.Occupant.reset();
          break;
        }
        if (!v.is_object()) return base::Fail(KindError(v, "NodeRecord.occupant", "mindsicle.ElementRecord"));
        if (!r.Occupant) r.Occupant.emplace();
        QUORVEL_TRY(decodeElementRecord(v, *r.Occupant, "NodeRecord.occupant"));
        break;
      case kCandidates:
        QUORVEL_TRY(sj::DecodeList(v, r.Candidates, "NodeRecord.candidates", [](const Element& item, ElementRecord& c) {
          return decodeElementRecord(item, c, "NodeRecord.candidates");
        }));
        break;
      case kNeighbors:
        QUORVEL_TRY(chargeItems(v, thawedNeighborBytes));
        QUORVEL_TRY(sj::DecodeOptionalList(v, r.Neighbors, "NodeRecord.neighbors", [](const Element& item, uint64_t& id) {
          return DecodeInteger(item, id, "NodeRecord.neighbors", "uint64");
        }));
        break;
      case kHex: QUORVEL_TRY(DecodeInteger(v, r.Hex, "NodeRecord.hex", "uint8")); break;
      case kLockIn: QUORVEL_TRY(ratio::DecodeJson(v, r.LockIn, "NodeRecord.lock_in")); break;
      case kBondCount: QUORVEL_TRY(DecodeInteger(v, r.BondCount, "NodeRecord.bond_count", "int64")); break;
      case kPerm: QUORVEL_TRY(DecodeInteger(v, r.Perm, "NodeRecord.perm", "uint8")); break;
      case kProjVertex: QUORVEL_TRY(DecodeInteger(v, r.ProjVertex, "NodeRecord.proj_vertex", "uint8")); break;
      case kProjKey: QUORVEL_TRY(DecodeInteger(v, r.ProjKey, "NodeRecord.proj_key", "uint8")); break;
      case kProjPath: QUORVEL_TRY(DecodeInteger(v, r.ProjPath, "NodeRecord.proj_path", "uint16")); break;
      case kAge: QUORVEL_TRY(DecodeInteger(v, r.Age, "NodeRecord.age", "uint8")); break;
      default: expected = 0; break;  // unknown key
    }
  }
  return Ok();
}

Result<void> decodeFrozenAt(const Element& e, Time& out) {
  if (e.is_null()) return Ok();
  if (!e.is_string()) return base::Fail(KindError(e, "Mindsicle.frozen_at", "time.Time"));
  auto t = ParseRFC3339(e.get_string().value_unsafe());
  if (!t) return base::Fail(t.error());
  out = *t;
  return Ok();
}

Result<void> decodeMindsicle(const Element& root, Mindsicle& m) {
  if (root.is_null()) return Ok();
  if (!root.is_object()) return base::Fail(KindError(root, "Mindsicle", "mindsicle.Mindsicle"));
  static constexpr std::string_view kFields[] = {"spore", "nodes", "version", "frozen_at"};
  simdjson::dom::object obj = root.get_object().value_unsafe();  // kept alive for the loop
  for (auto [key, v] : obj) {
    switch (MatchField(key, kFields)) {
      case 0:
        if (v.is_null()) {
          m.Spore.reset();
          break;
        }
        if (!v.is_object()) return base::Fail(KindError(v, "Mindsicle.spore", "spore.Spore"));
        if (!m.Spore) m.Spore.emplace();
        QUORVEL_TRY(spore::DecodeJson(v, *m.Spore, "Mindsicle.spore"));
        break;
      case 1:
        QUORVEL_TRY(chargeItems(v, thawedNodeBytes));
        QUORVEL_TRY(sj::DecodeOptionalList(v, m.Nodes, "Mindsicle.nodes", decodeNodeRecord));
        break;
      case 2: QUORVEL_TRY(DecodeInteger(v, m.Version, "Mindsicle.version", "int64")); break;
      case 3: QUORVEL_TRY(decodeFrozenAt(v, m.FrozenAt)); break;
      default: break;
    }
  }
  return Ok();
}

// Decodes the tree `parser` holds, within `budget`, which is charged first
// for the text and the tree.
Result<Mindsicle> decodeParsed(Result<Element> root, const simdjson::dom::parser& parser, base::json::Budget& budget,
                               size_t textSize) {
  if (!root) return base::Fail(root.error());
  if (!budget.Charge(textSize + base::json::TreeBytes(parser))) return base::Fail(budget.Exceeded());
  base::json::BudgetScope scope(budget);
  Mindsicle m;
  if (auto r = decodeMindsicle(*root, m); !r) return base::Fail(r.error());
  return m;
}

void encodeElementRecord(spore::DocEncoder& enc, const ElementRecord& e) {
  enc.BeginObject();
  enc.Key("type");
  enc.String(e.Type);
  enc.Key("value");
  enc.String(e.Value);
  enc.EndObject();
}

}  // namespace

Result<Mindsicle> Decoder::Decode(std::string_view text) {
  base::json::Budget budget(text.size());
  return decodeParsed(base::json::Parse(parser_, text), parser_, budget, text.size());
}

Result<Mindsicle> Decoder::Decode(const std::string& text) {
  base::json::Budget budget(text.size());
  return decodeParsed(base::json::ParseInPlace(parser_, text), parser_, budget, text.size());
}

Result<Mindsicle> Decode(std::string_view text) { return Decoder().Decode(text); }

Result<Mindsicle> Decode(const std::string& text) { return Decoder().Decode(text); }

Result<void> Mindsicle::AppendJson(std::string& out, bool indent) const {
  auto frozen = FormatRFC3339(FrozenAt);
  if (!frozen) {
    return base::Fail(base::Errorf("json: error calling MarshalJSON for type time.Time: %w", frozen.error()));
  }
  spore::DocEncoder enc(out, indent);
  enc.BeginObject();
  enc.Key("spore");
  if (Spore) {
    Spore->Encode(enc);
  } else {
    enc.Null();
  }
  enc.Key("nodes");
  enc.OptionalList(Nodes, [&](const NodeRecord& r) {
    enc.BeginObject();
    enc.Key("id");
    enc.Uint(r.ID);
    enc.Key("constraints");
    enc.OptionalList(r.Tags, [&](const std::string& t) { enc.String(t); });
    if (r.Occupant) {
      enc.Key("occupant");
      encodeElementRecord(enc, *r.Occupant);
    }
    if (!r.Candidates.empty()) {
      enc.Key("candidates");
      enc.List(r.Candidates, [&](const ElementRecord& c) { encodeElementRecord(enc, c); });
    }
    enc.Key("neighbors");
    enc.OptionalList(r.Neighbors, [&](uint64_t id) { enc.Uint(id); });
    enc.Key("hex");
    enc.Uint(r.Hex);
    enc.Key("lock_in");
    enc.Ratio(r.LockIn);
    enc.Key("bond_count");
    enc.Int(r.BondCount);
    enc.Key("perm");
    enc.Uint(r.Perm);
    enc.Key("proj_vertex");
    enc.Uint(r.ProjVertex);
    enc.Key("proj_key");
    enc.Uint(r.ProjKey);
    enc.Key("proj_path");
    enc.Uint(r.ProjPath);
    enc.Key("age");
    enc.Uint(r.Age);
    enc.EndObject();
  });
  enc.Key("version");
  enc.Int(Version);
  enc.Key("frozen_at");
  enc.String(*frozen);
  enc.EndObject();
  return Ok();
}

WriteResult Mindsicle::WriteTo(Writer& w) const {
  std::string doc;
  if (auto r = AppendJson(doc, true); !r) return {0, r.error()};
  return w.Write(doc);
}

}  // namespace quorvel::mindsicle
