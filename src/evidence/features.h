// The features the evidence model reads from a text: what its words, its
// token classes and its surface habits look like, hashed into one fixed table.
//
// Only the judged window is read: the bytes that the text digest's first
// `window` tokens cover (all of the text when `window` is 0 or less), so the
// evidence and the chain walk judge the same part of a note.
//
// Feature groups (each can be switched off; a model stores which ones it was
// trained with):
//   - token-class n-grams (1 to 4) over the digest's classes, as the chain
//     sees them;
//   - lowercase word unigrams and bigrams: words are runs of letters, digits
//     and combining marks (an apostrophe between letters stays inside), case
//     folded by Unicode's full default folding; every ideograph is a word of
//     its own; the text's start is a word too, so openings are bigrams;
//   - surface habits, each cut into a few bins: sentence lengths and their
//     spread, punctuation, capitalisation, links, hashtags, mentions, emoji,
//     list and heading markup, quotes, dashes, lines and paragraphs.
// Every group is a binary bag (a feature present or not) scaled to unit
// length, so long and short texts weigh alike and no group drowns another.
//
// Thread safety: pure functions; any number of threads may extract at once.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvel::evidence {

// The feature groups, as bits of a mask.
enum FeatureGroup : uint32_t {
  kClassGrams = 1u << 0,
  kWordUnigrams = 1u << 1,
  kWordBigrams = 1u << 2,
  kSurface = 1u << 3,
};
inline constexpr uint32_t kAllGroups = kClassGrams | kWordUnigrams | kWordBigrams | kSurface;

// Table sizes a model may use, as powers of two.
inline constexpr uint32_t kMinTableBits = 10;
inline constexpr uint32_t kMaxTableBits = 22;

// One entry of a sparse feature vector.
struct Feature {
  uint32_t index;  // below 2^tableBits
  float value;
};

// The features of `text`, sorted by index with each index once (values of
// colliding features added). `groups` is a mask of FeatureGroup bits;
// `tableBits` is within [kMinTableBits, kMaxTableBits].
std::vector<Feature> ExtractFeatures(std::string_view text, int64_t window, uint32_t groups, uint32_t tableBits);

// The length in bytes of the part of `text` that the digest's first
// `window` tokens cover (the whole text when `window` is 0 or less).
size_t WindowBytes(std::string_view text, int64_t window);

// The names of the groups in `mask`, joined by "+" ("class+word1+word2+surface").
std::string_view GroupName(FeatureGroup g);
std::vector<std::string_view> GroupNames(uint32_t mask);

}  // namespace quorvel::evidence
