#include "evidence/document.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/format.h"

namespace quorvel::evidence {
namespace {

// Bounds on calibration and weights: far beyond anything training makes,
// small enough that no sum of them overflows a double.
constexpr double kMaxMagnitude = 1e6;

// An unsigned integer in little-endian order.
template <class T>
void put(std::string& out, T v) {
  for (size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Reads the document front to back; every read checks what remains.
class Reader {
 public:
  explicit Reader(std::string_view d) : d_(d) {}
  // An unsigned integer in little-endian order.
  template <class T>
  bool Uint(T& v) {
    if (d_.size() < sizeof(T)) return false;
    v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) v |= T(static_cast<unsigned char>(d_[i])) << (8 * i);
    d_.remove_prefix(sizeof(T));
    return true;
  }
  bool U32(uint32_t& v) { return Uint(v); }
  // A real stored as the bits of an unsigned integer of its size.
  template <class Real, class Bits>
  bool Float(Real& v) {
    Bits bits;
    if (!Uint(bits)) return false;
    v = std::bit_cast<Real>(bits);
    return true;
  }
  bool F64(double& v) { return Float<double, uint64_t>(v); }
  bool F32(float& v) { return Float<float, uint32_t>(v); }
  bool Bytes(size_t n, std::string_view& out) {
    if (d_.size() < n) return false;
    out = d_.substr(0, n);
    d_.remove_prefix(n);
    return true;
  }
  size_t Left() const { return d_.size(); }

 private:
  std::string_view d_;
};

base::Error bad(const char* what) { return base::Errorf("evidence document: %s", what); }

bool bounded(double x) { return std::isfinite(x) && std::fabs(x) <= kMaxMagnitude; }

}  // namespace

std::string EncodeModel(const Model& m) {
  std::string out(kMagic);
  put(out, kVersion);
  put(out, m.groups);
  put(out, m.tableBits);
  put(out, std::bit_cast<uint64_t>(m.scale));
  put(out, std::bit_cast<uint64_t>(m.bias));
  put(out, static_cast<uint32_t>(m.provenance.size()));
  out += m.provenance;
  put(out, static_cast<uint32_t>(m.StoredWeights()));
  for (size_t i = 0; i < m.weights.size(); ++i) {
    if (m.weights[i] == 0) continue;
    put(out, static_cast<uint32_t>(i));
    put(out, std::bit_cast<uint32_t>(m.weights[i]));
  }
  return out;
}

base::Result<Model> DecodeModel(std::string_view doc) {
  Reader r(doc);
  std::string_view magic;
  if (!r.Bytes(kMagic.size(), magic) || magic != kMagic) return base::Fail(bad("not an evidence model"));
  uint32_t version;
  if (!r.U32(version)) return base::Fail(bad("truncated header"));
  if (version != kVersion) {
    return base::Fail(base::Errorf("evidence document: unknown version %d (this program reads version %d)", version,
                                   kVersion));
  }
  Model m;
  if (!r.U32(m.groups) || !r.U32(m.tableBits) || !r.F64(m.scale) || !r.F64(m.bias)) {
    return base::Fail(bad("truncated header"));
  }
  if (m.groups == 0 || (m.groups & ~kAllGroups) != 0) return base::Fail(bad("unknown feature groups"));
  if (m.tableBits < kMinTableBits || m.tableBits > kMaxTableBits) return base::Fail(bad("table size out of range"));
  if (!bounded(m.scale) || !bounded(m.bias)) return base::Fail(bad("calibration out of range"));
  uint32_t provenanceLen;
  std::string_view provenance;
  if (!r.U32(provenanceLen)) return base::Fail(bad("truncated header"));
  if (provenanceLen > kMaxProvenance) return base::Fail(bad("provenance too long"));
  if (!r.Bytes(provenanceLen, provenance)) return base::Fail(bad("truncated provenance"));
  m.provenance = std::string(provenance);
  uint32_t count;
  if (!r.U32(count)) return base::Fail(bad("truncated weights"));
  const uint64_t table = uint64_t{1} << m.tableBits;
  // Checked before the table is made: a count the table or the bytes left
  // cannot hold is refused without allocating.
  if (count > table) return base::Fail(bad("more weights than the table holds"));
  if (r.Left() != uint64_t{count} * 8) return base::Fail(bad("weights do not fill the document"));
  m.weights.assign(table, 0.0f);
  int64_t last = -1;
  for (uint32_t i = 0; i < count; ++i) {
    // The length check above guarantees both reads.
    uint32_t index = 0;
    float w = 0;
    r.U32(index);
    r.F32(w);
    if (index >= table || static_cast<int64_t>(index) <= last) return base::Fail(bad("weight indices out of order"));
    if (!bounded(w) || w == 0) return base::Fail(bad("weight out of range"));
    m.weights[index] = w;
    last = index;
  }
  return m;
}

}  // namespace quorvel::evidence
