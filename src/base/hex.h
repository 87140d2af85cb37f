// Lower-case hexadecimal, standard Base64 and SHA-256.
//
// Thread safety: all functions are pure.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel::base {

// Lower-case hex of the bytes of `data`.
std::string HexEncode(std::string_view data);
// Decodes hex of either case; fails on an odd length or a non-hex character.
Result<std::string> HexDecode(std::string_view hex);
// Decodes exactly `N` bytes of hex into `out`; false on any other input.
template <size_t N>
bool HexDecodeFixed(std::string_view hex, std::array<unsigned char, N>& out);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// Accepts the standard and the URL-safe alphabet, padded or not.
Result<std::string> Base64Decode(std::string_view text);

using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest Sha256(std::string_view data);
// Lower-case hex of the SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

namespace internal {
bool HexDecodeInto(std::string_view hex, unsigned char* out, size_t n);
}

template <size_t N>
bool HexDecodeFixed(std::string_view hex, std::array<unsigned char, N>& out) {
  return hex.size() == 2 * N && internal::HexDecodeInto(hex, out.data(), N);
}

}  // namespace quorvel::base
