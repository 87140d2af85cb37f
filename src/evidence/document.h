// The stored form of an evidence model: a versioned binary document kept in
// the model store under its own key, beside the chain's generations.
//
// Layout, all integers and reals little-endian:
//   8 bytes  "QVEVIDNC"
//   u32      version (1)
//   u32      feature groups (FeatureGroup bits, at least one, no others)
//   u32      table bits (kMinTableBits to kMaxTableBits)
//   f64      calibration scale, f64 calibration bias (finite)
//   u32      provenance length (at most kMaxProvenance), then its bytes
//   u32      count of stored weights (at most 2^table bits), then per weight
//            u32 index (ascending, each below 2^table bits) and f32 value
//            (finite, not zero); weights not stored are zero
// and nothing after. Only non-zero weights are stored, so a document is as
// small as what the model learnt.
//
// Decoding trusts nothing: every length is checked against what remains
// before anything is allocated, and the one large allocation, the weight
// table, is at most 2^kMaxTableBits floats (16 MiB).
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "evidence/model.h"

namespace quorvel::evidence {

inline constexpr std::string_view kMagic = "QVEVIDNC";
inline constexpr uint32_t kVersion = 1;
inline constexpr uint32_t kMaxProvenance = 1 << 20;
// The largest document a valid model can have: header, the longest
// provenance and every weight of the largest table.
inline constexpr size_t kMaxDocumentBytes = 48 + kMaxProvenance + (size_t{1} << kMaxTableBits) * 8;

std::string EncodeModel(const Model& m);

// Errors name what is wrong ("evidence document: unknown version 7", "...:
// truncated weights", ...).
base::Result<Model> DecodeModel(std::string_view doc);

}  // namespace quorvel::evidence
