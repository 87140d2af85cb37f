#include "spore/spore.h"

#include <algorithm>

#include "base/format.h"
#include "base/hex.h"
#include "ratio/ratio_json.h"

namespace quorvel::spore {
namespace {

using base::Ok;
using base::Result;
using base::json::DecodeInteger;
using base::json::DecodeString;
using base::json::Element;
using base::json::KindError;
using base::json::MatchField;

// Calls `each(fieldIndex, value)` for every member of `e` that names one of
// `fields`. A null `e` leaves the record as it is; any other kind but an
// object fails.
template <typename F>
Result<void> decodeObject(const Element& e, std::span<const std::string_view> fields, std::string_view field,
                          std::string_view type, F&& each) {
  if (e.is_null()) return Ok();
  if (!e.is_object()) return base::Fail(KindError(e, field, type));
  // Held in a named variable: a range-for over value_unsafe() of a
  // temporary result would iterate a destroyed object.
  simdjson::dom::object obj = e.get_object().value_unsafe();
  for (auto [key, value] : obj) {
    int f = MatchField(key, fields);
    if (f < 0) continue;
    QUORVEL_TRY(each(f, value));
  }
  return Ok();
}

Result<void> decodeTagCount(const Element& e, TagCount& out) {
  static constexpr std::string_view kFields[] = {"tag", "count"};
  return decodeObject(e, kFields, "Spore.tag_count", "spore.TagCount", [&](int f, const Element& v) {
    return f == 0 ? DecodeString(v, out.Tag, "TagCount.tag") : DecodeInteger(v, out.Count, "TagCount.count", "int64");
  });
}

Result<void> decodeTagRatio(const Element& e, TagRatio& out) {
  static constexpr std::string_view kFields[] = {"tag", "value"};
  return decodeObject(e, kFields, "Spore.connectivity", "spore.TagRatio", [&](int f, const Element& v) {
    return f == 0 ? DecodeString(v, out.Tag, "TagRatio.tag") : ratio::DecodeJson(v, out.Value, "TagRatio.value");
  });
}

Result<void> decodeFitness(const Element& e, std::optional<FitnessScore>& out) {
  if (e.is_null()) {
    out.reset();
    return Ok();
  }
  if (!e.is_object()) return base::Fail(KindError(e, "Spore.fitness", "spore.FitnessScore"));
  if (!out) out.emplace();
  static constexpr std::string_view kFields[] = {"source", "binary", "behav", "overall"};
  Ratio* parts[] = {&out->Source, &out->Binary, &out->Behav, &out->Overall};
  return decodeObject(e, kFields, "Spore.fitness", "spore.FitnessScore", [&](int f, const Element& v) {
    return ratio::DecodeJson(v, *parts[f], "FitnessScore." + std::string(kFields[f]));
  });
}

Result<void> decodePeerMark(const Element& e, PeerMark& out) {
  static constexpr std::string_view kFields[] = {"id", "mark"};
  return decodeObject(e, kFields, "Spore.peer_birthmarks", "spore.PeerMark", [&](int f, const Element& v) {
    return f == 0 ? DecodeInteger(v, out.ID, "PeerMark.id", "uint32") : DecodeInteger(v, out.Mark, "PeerMark.mark", "uint64");
  });
}

Result<void> decodePeerMem(const Element& e, PeerMemEntry& out) {
  static constexpr std::string_view kFields[] = {"id", "birthmark", "last_seen", "fingerprint_hash", "accumulator"};
  return decodeObject(e, kFields, "Spore.peer_memory", "spore.PeerMemEntry", [&](int f, const Element& v) -> Result<void> {
    switch (f) {
      case 0: return DecodeInteger(v, out.ID, "PeerMemEntry.id", "uint32");
      case 1: return DecodeInteger(v, out.Birthmark, "PeerMemEntry.birthmark", "uint64");
      case 2: return DecodeInteger(v, out.LastSeen, "PeerMemEntry.last_seen", "int64");
      case 3: return DecodeString(v, out.FingerprintHash, "PeerMemEntry.fingerprint_hash");
      default: return DecodeString(v, out.Accumulator, "PeerMemEntry.accumulator");
    }
  });
}

Result<void> decodeOrgan(const Element& e, OrganManifestRecord& out) {
  static constexpr std::string_view kFields[] = {"id", "type", "version", "size", "fitness", "source_gen"};
  return decodeObject(e, kFields, "Spore.organ_manifests", "spore.OrganManifestRecord",
                      [&](int f, const Element& v) -> Result<void> {
                        switch (f) {
                          case 0: return DecodeString(v, out.ID, "OrganManifestRecord.id");
                          case 1: return DecodeString(v, out.Type, "OrganManifestRecord.type");
                          case 2: return DecodeInteger(v, out.Version, "OrganManifestRecord.version", "uint64");
                          case 3: return DecodeInteger(v, out.Size, "OrganManifestRecord.size", "int64");
                          case 4: return ratio::DecodeJson(v, out.Fitness, "OrganManifestRecord.fitness");
                          default: return DecodeInteger(v, out.SourceGen, "OrganManifestRecord.source_gen", "int64");
                        }
                      });
}

Result<void> decodeDirective(const Element& e, DirectiveRecord& out) {
  static constexpr std::string_view kFields[] = {"text", "priority", "sticky", "generation"};
  return decodeObject(e, kFields, "Spore.directive_history", "spore.DirectiveRecord",
                      [&](int f, const Element& v) -> Result<void> {
                        switch (f) {
                          case 0: return DecodeString(v, out.Text, "DirectiveRecord.text");
                          case 1: return ratio::DecodeJson(v, out.Priority, "DirectiveRecord.priority");
                          case 2: return base::json::DecodeBool(v, out.Sticky, "DirectiveRecord.sticky");
                          default: return DecodeInteger(v, out.Generation, "DirectiveRecord.generation", "int64");
                        }
                      });
}

Result<void> decodePathCount(const Element& e, PathCount& out) {
  static constexpr std::string_view kFields[] = {"path", "count"};
  return decodeObject(e, kFields, "Spore.path_dist", "spore.PathCount", [&](int f, const Element& v) {
    return f == 0 ? DecodeInteger(v, out.Path, "PathCount.path", "uint16") : DecodeInteger(v, out.Count, "PathCount.count", "int64");
  });
}

Result<void> decodeStrings(const Element& e, std::vector<std::string>& out, std::string_view field) {
  return json::DecodeList(e, out, field, [&](const Element& v, std::string& s) { return DecodeString(v, s, field); });
}

enum SporeField {
  kTypeSignature, kConnectivity, kOccupied, kTotalNodes, kElementTypes, kParentHash, kGeneration,
  kFitness, kOwnBirthmark, kPeerBirthmarks, kPeerMemory, kOrganManifests, kDirectiveHistory,
  kMissingSites, kStubNames, kPermDist, kProjDist, kPathDist, kAgeDist, kCryptoTags,
  kCryptoParamsLevel, kDissolutionNoise, kOwnAccumulator,
};

constexpr std::string_view kSporeFields[] = {
    "type_signature", "connectivity", "occupied", "total_nodes", "element_types", "parent_hash",
    "generation", "fitness", "own_birthmark", "peer_birthmarks", "peer_memory", "organ_manifests",
    "directive_history", "missing_sites", "stub_names", "perm_dist", "proj_dist", "path_dist",
    "age_dist", "crypto_tags", "crypto_params_level", "dissolution_noise", "own_accumulator",
};

}  // namespace

Result<void> DecodeJson(const Element& e, Spore& s, std::string_view field) {
  return decodeObject(e, kSporeFields, field, "spore.Spore", [&](int f, const Element& v) -> Result<void> {
    switch (f) {
      case kTypeSignature: return json::DecodeOptionalList(v, s.TypeSignature, "Spore.type_signature", decodeTagCount);
      case kConnectivity: return json::DecodeOptionalList(v, s.Connectivity, "Spore.connectivity", decodeTagRatio);
      case kOccupied: return DecodeInteger(v, s.Occupied, "Spore.occupied", "int64");
      case kTotalNodes: return DecodeInteger(v, s.TotalNodes, "Spore.total_nodes", "int64");
      case kElementTypes: return json::DecodeOptionalList(v, s.ElementTypes, "Spore.element_types", decodeTagCount);
      case kParentHash: return DecodeString(v, s.ParentHash, "Spore.parent_hash");
      case kGeneration: return DecodeInteger(v, s.Generation, "Spore.generation", "int64");
      case kFitness: return decodeFitness(v, s.Fitness);
      case kOwnBirthmark: return DecodeInteger(v, s.OwnBirthmark, "Spore.own_birthmark", "uint64");
      case kPeerBirthmarks: return json::DecodeList(v, s.PeerBirthmarks, "Spore.peer_birthmarks", decodePeerMark);
      case kPeerMemory: return json::DecodeList(v, s.PeerMemory, "Spore.peer_memory", decodePeerMem);
      case kOrganManifests: return json::DecodeList(v, s.OrganManifests, "Spore.organ_manifests", decodeOrgan);
      case kDirectiveHistory: return json::DecodeList(v, s.DirectiveHistory, "Spore.directive_history", decodeDirective);
      case kMissingSites: return json::DecodeList(v, s.MissingSites, "Spore.missing_sites", decodeTagCount);
      case kStubNames: return decodeStrings(v, s.StubNames, "Spore.stub_names");
      case kPermDist: return json::DecodeFixed(v, s.PermDist, "Spore.perm_dist", "int64");
      case kProjDist: return json::DecodeFixed(v, s.ProjDist, "Spore.proj_dist", "int64");
      case kPathDist: return json::DecodeList(v, s.PathDist, "Spore.path_dist", decodePathCount);
      case kAgeDist: return json::DecodeFixed(v, s.AgeDist, "Spore.age_dist", "int64");
      case kCryptoTags: return decodeStrings(v, s.CryptoTags, "Spore.crypto_tags");
      case kCryptoParamsLevel: return DecodeInteger(v, s.CryptoParamsLevel, "Spore.crypto_params_level", "uint8");
      case kDissolutionNoise: return json::DecodeFixed(v, s.DissolutionNoise, "Spore.dissolution_noise", "uint8");
      default: return DecodeString(v, s.OwnAccumulator, "Spore.own_accumulator");
    }
  });
}

Result<Spore> Decode(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, text);
  if (!root) return base::Fail(root.error());
  // The same bound on memory as for mindsicles: the tree and the decoded
  // lists together stay within a multiple of the text's size.
  base::json::Budget budget(text.size());
  if (!budget.Charge(text.size() + base::json::TreeBytes(parser))) return base::Fail(budget.Exceeded());
  base::json::BudgetScope scope(budget);
  Spore s;
  if (auto r = DecodeJson(*root, s); !r) return base::Fail(r.error());
  return s;
}

void Spore::Encode(DocEncoder& enc) const {
  auto tagCount = [&](const TagCount& tc) {
    enc.BeginObject();
    enc.Key("tag");
    enc.String(tc.Tag);
    enc.Key("count");
    enc.Int(tc.Count);
    enc.EndObject();
  };
  auto strings = [&](const std::string& s) { enc.String(s); };

  enc.BeginObject();
  enc.Key("type_signature");
  enc.OptionalList(TypeSignature, tagCount);
  enc.Key("connectivity");
  enc.OptionalList(Connectivity, [&](const TagRatio& tr) {
    enc.BeginObject();
    enc.Key("tag");
    enc.String(tr.Tag);
    enc.Key("value");
    enc.Ratio(tr.Value);
    enc.EndObject();
  });
  enc.Key("occupied");
  enc.Int(Occupied);
  enc.Key("total_nodes");
  enc.Int(TotalNodes);
  enc.Key("element_types");
  enc.OptionalList(ElementTypes, tagCount);
  if (!ParentHash.empty()) {
    enc.Key("parent_hash");
    enc.String(ParentHash);
  }
  enc.Key("generation");
  enc.Int(Generation);
  if (Fitness) {
    enc.Key("fitness");
    enc.BeginObject();
    enc.Key("source");
    enc.Ratio(Fitness->Source);
    enc.Key("binary");
    enc.Ratio(Fitness->Binary);
    enc.Key("behav");
    enc.Ratio(Fitness->Behav);
    enc.Key("overall");
    enc.Ratio(Fitness->Overall);
    enc.EndObject();
  }
  if (OwnBirthmark != 0) {
    enc.Key("own_birthmark");
    enc.Uint(OwnBirthmark);
  }
  if (!PeerBirthmarks.empty()) {
    enc.Key("peer_birthmarks");
    enc.List(PeerBirthmarks, [&](const PeerMark& m) {
      enc.BeginObject();
      enc.Key("id");
      enc.Uint(m.ID);
      enc.Key("mark");
      enc.Uint(m.Mark);
      enc.EndObject();
    });
  }
  if (!PeerMemory.empty()) {
    enc.Key("peer_memory");
    enc.List(PeerMemory, [&](const PeerMemEntry& m) {
      enc.BeginObject();
      enc.Key("id");
      enc.Uint(m.ID);
      enc.Key("birthmark");
      enc.Uint(m.Birthmark);
      enc.Key("last_seen");
      enc.Int(m.LastSeen);
      if (!m.FingerprintHash.empty()) {
        enc.Key("fingerprint_hash");
        enc.String(m.FingerprintHash);
      }
      if (!m.Accumulator.empty()) {
        enc.Key("accumulator");
        enc.String(m.Accumulator);
      }
      enc.EndObject();
    });
  }
  if (!OrganManifests.empty()) {
    enc.Key("organ_manifests");
    enc.List(OrganManifests, [&](const OrganManifestRecord& o) {
      enc.BeginObject();
      enc.Key("id");
      enc.String(o.ID);
      enc.Key("type");
      enc.String(o.Type);
      enc.Key("version");
      enc.Uint(o.Version);
      enc.Key("size");
      enc.Int(o.Size);
      enc.Key("fitness");
      enc.Ratio(o.Fitness);
      enc.Key("source_gen");
      enc.Int(o.SourceGen);
      enc.EndObject();
    });
  }
  if (!DirectiveHistory.empty()) {
    enc.Key("directive_history");
    enc.List(DirectiveHistory, [&](const DirectiveRecord& d) {
      enc.BeginObject();
      enc.Key("text");
      enc.String(d.Text);
      enc.Key("priority");
      enc.Ratio(d.Priority);
      enc.Key("sticky");
      enc.Bool(d.Sticky);
      enc.Key("generation");
      enc.Int(d.Generation);
      enc.EndObject();
    });
  }
  if (!MissingSites.empty()) {
    enc.Key("missing_sites");
    enc.List(MissingSites, tagCount);
  }
  if (!StubNames.empty()) {
    enc.Key("stub_names");
    enc.List(StubNames, strings);
  }
  auto ints = [&](const auto& arr) {
    enc.BeginArray();
    for (auto v : arr) enc.Int(static_cast<int64_t>(v));
    enc.EndArray();
  };
  enc.Key("perm_dist");
  ints(PermDist);
  enc.Key("proj_dist");
  ints(ProjDist);
  if (!PathDist.empty()) {
    enc.Key("path_dist");
    enc.List(PathDist, [&](const PathCount& p) {
      enc.BeginObject();
      enc.Key("path");
      enc.Uint(p.Path);
      enc.Key("count");
      enc.Int(p.Count);
      enc.EndObject();
    });
  }
  enc.Key("age_dist");
  ints(AgeDist);
  if (!CryptoTags.empty()) {
    enc.Key("crypto_tags");
    enc.List(CryptoTags, strings);
  }
  if (CryptoParamsLevel != 0) {
    enc.Key("crypto_params_level");
    enc.Uint(CryptoParamsLevel);
  }
  enc.Key("dissolution_noise");
  ints(DissolutionNoise);
  if (!OwnAccumulator.empty()) {
    enc.Key("own_accumulator");
    enc.String(OwnAccumulator);
  }
  enc.EndObject();
}

void Spore::AppendJson(std::string& out, bool indent) const {
  DocEncoder enc(out, indent);
  Encode(enc);
}

std::string Spore::Hash() const {
  std::string doc;
  AppendJson(doc, false);
  return base::Sha256Hex(doc);
}

WriteResult Spore::WriteTo(Writer& w) const {
  std::string doc;
  AppendJson(doc, true);
  return w.Write(doc);
}

Ratio Spore::OccupancyRate() const {
  if (TotalNodes == 0) return ratio::Zero;
  return ratio::New(Occupied, TotalNodes);
}

std::string Spore::String() const {
  std::string out = base::Format("spore: %d nodes, %.0f%% occupied\n", TotalNodes, 100 * OccupancyRate().Float64());
  out += "type signature:\n";
  for (const std::string& tag : sortedTagCountTags(TypeSignature)) {
    out += base::Format("  %-20s count=%-4d connectivity=%.1f\n", tag, tagCountValue(TypeSignature, tag),
                        tagRatioValue(Connectivity, tag).Float64());
  }
  if (ElementTypes && !ElementTypes->empty()) {
    out += "element types:\n";
    for (const std::string& tag : sortedTagCountTags(ElementTypes)) {
      out += base::Format("  %-20s %d\n", tag, tagCountValue(ElementTypes, tag));
    }
  }
  return out;
}

std::vector<std::string> sortedTagCountTags(const std::optional<std::vector<TagCount>>& list) {
  std::vector<std::string> tags;
  if (!list) return tags;
  tags.reserve(list->size());
  for (const TagCount& tc : *list) tags.push_back(tc.Tag);
  std::sort(tags.begin(), tags.end());
  return tags;
}

int64_t tagCountValue(const std::optional<std::vector<TagCount>>& list, std::string_view tag) {
  if (!list) return 0;
  for (const TagCount& tc : *list) {
    if (tc.Tag == tag) return tc.Count;
  }
  return 0;
}

Ratio tagRatioValue(const std::optional<std::vector<TagRatio>>& list, std::string_view tag) {
  if (!list) return ratio::Zero;
  for (const TagRatio& tr : *list) {
    if (tr.Tag == tag) return tr.Value;
  }
  return ratio::Zero;
}

}  // namespace quorvel::spore
