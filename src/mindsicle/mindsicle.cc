#include "mindsicle/mindsicle.h"

#include "base/format.h"
#include "base/json_decode.h"
#include "spore/doc_fields.h"

namespace quorvel::mindsicle {
namespace {

using base::Ok;
using base::json::Element;
using spore::docfields::Member;
using spore::docfields::OmitEmpty;
using spore::docfields::Record;
namespace docfields = spore::docfields;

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

// After an element record is decoded: the frozen element copies both
// strings (a short one stays inside the string object).
Result<void> chargeElement(const ElementRecord& e) {
  for (const std::string* str : {&e.Type, &e.Value}) {
    if (str->size() >= sizeof(std::string)) QUORVEL_TRY(base::json::Charge(str->size() + 1));
  }
  return base::json::Charge(thawedElementBytes);
}

}  // namespace

// The field tables, which both the encoder and the decoder read
// (spore/doc_fields.h).
const Record<ElementRecord>& DocFields(const ElementRecord*);
const Record<NodeRecord>& DocFields(const NodeRecord*);
const Record<Mindsicle>& DocFields(const Mindsicle*);

}  // namespace quorvel::mindsicle

namespace quorvel::spore::docfields {

// "frozen_at": null or an RFC 3339 text. Mindsicle::AppendJson makes sure the
// time can be written before any of the document is.
template <>
struct Codec<mindsicle::Time> {
  static void Write(DocEncoder& enc, const mindsicle::Time& t) {
    auto text = mindsicle::FormatRFC3339(t);
    enc.String(text ? *text : std::string());
  }
  static Result<void> Read(const Element& e, mindsicle::Time& out, std::string_view field) {
    if (e.is_null()) return base::Ok();
    if (!e.is_string()) return base::Fail(base::json::KindError(e, field, "time.Time"));
    auto t = mindsicle::ParseRFC3339(e.get_string().value_unsafe());
    if (!t) return base::Fail(t.error());
    out = *t;
    return base::Ok();
  }
};

}  // namespace quorvel::spore::docfields

namespace quorvel::mindsicle {

const Record<ElementRecord>& DocFields(const ElementRecord*) {
  static const Record<ElementRecord> fields =
      Record<ElementRecord>("ElementRecord", "mindsicle.ElementRecord",
                            {Member<&ElementRecord::Type>("type"), Member<&ElementRecord::Value>("value")})
          .After(chargeElement);
  return fields;
}

const Record<NodeRecord>& DocFields(const NodeRecord*) {
  using N = NodeRecord;
  static const Record<N> fields(
      "NodeRecord", "mindsicle.NodeRecord",
      {Member<&N::ID>("id"), Member<&N::Tags>("constraints").Charging(thawedTagBytes),
       OmitEmpty<&N::Occupant>("occupant"), OmitEmpty<&N::Candidates>("candidates"),
       Member<&N::Neighbors>("neighbors").Charging(thawedNeighborBytes), Member<&N::Hex>("hex"),
       Member<&N::LockIn>("lock_in"), Member<&N::BondCount>("bond_count"), Member<&N::Perm>("perm"),
       Member<&N::ProjVertex>("proj_vertex"), Member<&N::ProjKey>("proj_key"), Member<&N::ProjPath>("proj_path"),
       Member<&N::Age>("age")});
  return fields;
}

const Record<Mindsicle>& DocFields(const Mindsicle*) {
  using M = Mindsicle;
  static const Record<M> fields("Mindsicle", "mindsicle.Mindsicle",
                                {Member<&M::Spore>("spore"), Member<&M::Nodes>("nodes").Charging(thawedNodeBytes),
                                 Member<&M::Version>("version"), Member<&M::FrozenAt>("frozen_at")});
  return fields;
}

namespace {

// Decodes the tree `parser` holds, within `budget`, which is charged first
// for the text and the tree.
Result<Mindsicle> decodeParsed(Result<Element> root, const simdjson::dom::parser& parser, base::json::Budget& budget,
                               size_t textSize) {
  if (!root) return base::Fail(root.error());
  if (!budget.Charge(textSize + base::json::TreeBytes(parser))) return base::Fail(budget.Exceeded());
  base::json::BudgetScope scope(budget);
  Mindsicle m;
  if (auto r = docfields::Read(*root, m, "Mindsicle"); !r) return base::Fail(r.error());
  return m;
}

}  // namespace

Decoder::Decoder() : parser_(std::make_unique<simdjson::dom::parser>()) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Result<Mindsicle> Decoder::Decode(std::string_view text) {
  base::json::Budget budget(text.size());
  return decodeParsed(base::json::Parse(*parser_, text), *parser_, budget, text.size());
}

Result<Mindsicle> Decoder::Decode(const std::string& text) {
  base::json::Budget budget(text.size());
  return decodeParsed(base::json::ParseInPlace(*parser_, text), *parser_, budget, text.size());
}

Result<Mindsicle> Decode(std::string_view text) { return Decoder().Decode(text); }

Result<Mindsicle> Decode(const std::string& text) { return Decoder().Decode(text); }

Result<void> Mindsicle::AppendJson(std::string& out, bool indent) const {
  auto frozen = FormatRFC3339(FrozenAt);
  if (!frozen) {
    return base::Fail(base::Errorf("json: error calling MarshalJSON for type time.Time: %w", frozen.error()));
  }
  spore::DocEncoder enc(out, indent);
  docfields::Write(enc, *this);
  return Ok();
}

WriteResult Mindsicle::WriteTo(Writer& w) const {
  std::string doc;
  if (auto r = AppendJson(doc, true); !r) return {0, r.error()};
  return w.Write(doc);
}

}  // namespace quorvel::mindsicle
