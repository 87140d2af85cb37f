// The spore document: the field tables of the spore and its nested records,
// which both its encoder and its decoder read (spore/doc_fields.h).
#include "spore/spore.h"

#include "base/hex.h"
#include "spore/doc_fields.h"

namespace quorvel::spore {

using docfields::Member;
using docfields::OmitEmpty;
using docfields::Record;

// Each overload is picked by the pointer type of its unnamed argument, which is never read; the
// table is a function-local static, built once on first use with initialisation that C++ makes
// thread-safe, and every call returns that same object.
const Record<TagCount>& DocFields(const TagCount*) {
  // Its wrong-kind errors name one field whichever list holds it.
  static const Record<TagCount> fields =
      Record<TagCount>("TagCount", "spore.TagCount", {Member<&TagCount::Tag>("tag"), Member<&TagCount::Count>("count")})
          .NamedAs("Spore.tag_count");
  return fields;
}

const Record<TagRatio>& DocFields(const TagRatio*) {
  static const Record<TagRatio> fields("TagRatio", "spore.TagRatio",
                                       {Member<&TagRatio::Tag>("tag"), Member<&TagRatio::Value>("value")});
  return fields;
}

const Record<FitnessScore>& DocFields(const FitnessScore*) {
  using F = FitnessScore;
  static const Record<F> fields("FitnessScore", "spore.FitnessScore",
                                {Member<&F::Source>("source"), Member<&F::Binary>("binary"), Member<&F::Behav>("behav"),
                                 Member<&F::Overall>("overall")});
  return fields;
}

const Record<PeerMark>& DocFields(const PeerMark*) {
  static const Record<PeerMark> fields("PeerMark", "spore.PeerMark",
                                       {Member<&PeerMark::ID>("id"), Member<&PeerMark::Mark>("mark")});
  return fields;
}

// Only the two string fields may be left out; the id, birthmark and last-seen numbers are written
// even when zero.
const Record<PeerMemEntry>& DocFields(const PeerMemEntry*) {
  static const Record<PeerMemEntry> fields(
      "PeerMemEntry", "spore.PeerMemEntry",
      {Member<&PeerMemEntry::ID>("id"), Member<&PeerMemEntry::Birthmark>("birthmark"),
       Member<&PeerMemEntry::LastSeen>("last_seen"), OmitEmpty<&PeerMemEntry::FingerprintHash>("fingerprint_hash"),
       OmitEmpty<&PeerMemEntry::Accumulator>("accumulator")});
  return fields;
}

const Record<OrganManifestRecord>& DocFields(const OrganManifestRecord*) {
  using O = OrganManifestRecord;
  static const Record<O> fields("OrganManifestRecord", "spore.OrganManifestRecord",
                                {Member<&O::ID>("id"), Member<&O::Type>("type"), Member<&O::Version>("version"),
                                 Member<&O::Size>("size"), Member<&O::Fitness>("fitness"),
                                 Member<&O::SourceGen>("source_gen")});
  return fields;
}

const Record<DirectiveRecord>& DocFields(const DirectiveRecord*) {
  using D = DirectiveRecord;
  static const Record<D> fields("DirectiveRecord", "spore.DirectiveRecord",
                                {Member<&D::Text>("text"), Member<&D::Priority>("priority"),
                                 Member<&D::Sticky>("sticky"), Member<&D::Generation>("generation")});
  return fields;
}

const Record<PathCount>& DocFields(const PathCount*) {
  static const Record<PathCount> fields("PathCount", "spore.PathCount",
                                        {Member<&PathCount::Path>("path"), Member<&PathCount::Count>("count")});
  return fields;
}

// The member order here is the key order the encoder writes, so reordering or renaming an entry
// changes the compact text and with it every Hash. Member fields are always written, the optional
// lists as null when absent; OmitEmpty fields vanish when empty, so a zero OwnBirthmark or
// CryptoParamsLevel is not written at all.
const Record<Spore>& DocFields(const Spore*) {
  using S = Spore;
  static const Record<S> fields(
      "Spore", "spore.Spore",
      {Member<&S::TypeSignature>("type_signature"), Member<&S::Connectivity>("connectivity"),
       Member<&S::Occupied>("occupied"), Member<&S::TotalNodes>("total_nodes"),
       Member<&S::ElementTypes>("element_types"), OmitEmpty<&S::ParentHash>("parent_hash"),
       Member<&S::Generation>("generation"), OmitEmpty<&S::Fitness>("fitness"),
       OmitEmpty<&S::OwnBirthmark>("own_birthmark"), OmitEmpty<&S::PeerBirthmarks>("peer_birthmarks"),
       OmitEmpty<&S::PeerMemory>("peer_memory"), OmitEmpty<&S::OrganManifests>("organ_manifests"),
       OmitEmpty<&S::DirectiveHistory>("directive_history"), OmitEmpty<&S::MissingSites>("missing_sites"),
       OmitEmpty<&S::StubNames>("stub_names"), Member<&S::PermDist>("perm_dist"), Member<&S::ProjDist>("proj_dist"),
       OmitEmpty<&S::PathDist>("path_dist"), Member<&S::AgeDist>("age_dist"), OmitEmpty<&S::CryptoTags>("crypto_tags"),
       OmitEmpty<&S::CryptoParamsLevel>("crypto_params_level"), Member<&S::DissolutionNoise>("dissolution_noise"),
       OmitEmpty<&S::OwnAccumulator>("own_accumulator")});
  return fields;
}

base::Result<Spore> Decode(std::string_view text) {
  simdjson::dom::parser parser;
  auto root = base::json::Parse(parser, text);
  if (!root) return base::Fail(root.error());
  // The same bound on memory as for mindsicles: the tree and the decoded
  // lists together stay within a multiple of the text's size.
  base::json::Budget budget(text.size());
  // The budget is sized from the text and charged at once for the text plus the parsed tree, so
  // what remains bounds the lists that Read decodes while the scope below is held; a document
  // whose tree alone is too big fails before any field is read.
  if (!budget.Charge(text.size() + base::json::TreeBytes(parser))) return base::Fail(budget.Exceeded());
  base::json::BudgetScope scope(budget);
  Spore s;
  // Field errors are reported under the name Spore, and the partly filled s is dropped on failure.
  if (auto r = docfields::Read(*root, s, "Spore"); !r) return base::Fail(r.error());
  return s;
}

// Appends to whatever out already holds; the document is written through the Spore field table.
void Spore::AppendJson(std::string& out, bool indent) const {
  DocEncoder enc(out, indent);
  docfields::Write(enc, *this);
}

// Hashes the compact form, so the hash never depends on indentation, only on field values and the
// table's order.
std::string Spore::Hash() const {
  std::string doc;
  AppendJson(doc, false);
  return base::Sha256Hex(doc);
}

// The whole indented document is built first, so w sees exactly one Write call whatever its size.
WriteResult Spore::WriteTo(Writer& w) const {
  std::string doc;
  AppendJson(doc, true);
  return w.Write(doc);
}

}  // namespace quorvel::spore
