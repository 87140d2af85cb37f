/*
 * Turns a text's judged window into a sparse, hashed feature vector. ExtractFeatures cuts the text
 * to the window, then each enabled group fills its own Bag with bucket indices: token-class
 * n-grams, word unigrams and bigrams from one shared word scan, and binned surface counts from
 * habitsOf. Each Bag removes duplicate buckets and gives the rest equal values, so that the group
 * has unit length. The groups' outputs are then merged by index, with colliding values summed.
 * Every index comes from Hasher's byte stream and its Bucket finaliser, so changing either, or the
 * bytes any feature feeds, moves every stored model's weights.
 */
#include "evidence/features.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <string>

#include "enzyme/text.h"

namespace quorvel::evidence {
namespace {

// 64-bit FNV-1a: the features' hash. It is part of every stored model, so it
// must never change.
struct Hasher {
  uint64_t h = 0xcbf29ce484222325ull;
  Hasher& Byte(uint8_t b) {
    // Each byte is XORed in, then multiplied by the FNV prime, wrapping modulo 2^64.
    h = (h ^ b) * 0x100000001b3ull;
    return *this;
  }
  Hasher& Bytes(std::string_view s) {
    for (unsigned char c : s) Byte(c);
    return *this;
  }
  // Keeps the top `bits` bits of the finalised hash, so the result is below 2^bits. The shift
  // needs `bits` from 1 to 64; ExtractFeatures passes a table size within [kMinTableBits,
  // kMaxTableBits].
  uint32_t Bucket(uint32_t bits) const {
    // The finaliser spreads FNV's weak low bits before the top bits are kept.
    uint64_t x = h;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    return static_cast<uint32_t>(x >> (64 - bits));
  }
};

// One group's features before scaling.
class Bag {
 public:
  explicit Bag(uint32_t bits) : bits_(bits) {}
  // Duplicates are kept here and dropped only in MoveInto, so adding one hash twice costs memory
  // but no extra weight.
  void Add(const Hasher& h) { indices_.push_back(h.Bucket(bits_)); }
  // Appends the group as a binary bag of unit length.
  void MoveInto(std::vector<Feature>& out) {
    std::sort(indices_.begin(), indices_.end());
    indices_.erase(std::unique(indices_.begin(), indices_.end()), indices_.end());
    if (indices_.empty()) return;
    // k distinct buckets each get 1/sqrt(k), so the squares sum to 1: four buckets give 0.5 each.
    // Features that hash to one bucket count once, so k can be below the number of distinct
    // features.
    const float v = static_cast<float>(1.0 / std::sqrt(static_cast<double>(indices_.size())));
    for (uint32_t i : indices_) out.push_back({i, v});
  }

 private:
  uint32_t bits_;
  std::vector<uint32_t> indices_;
};

// ---- token classes

void classGrams(std::string_view text, int64_t window, Bag& bag) {
  std::vector<enzyme::TokenClass> classes = enzyme::Text().Classes(text, window);
  // The n-grams of at most 4 of the 8 classes are few (4,680 in all), so
  // each is seen once through a bitset of their codes and hashed once, and
  // the bag sorts a few hundred distinct grams instead of 4 per token.
  constexpr size_t kCodes = 8 + 64 + 512 + 4096;
  std::bitset<kCodes> seen;
  for (size_t i = 0; i < classes.size(); ++i) {
    // Grams of length n+1 have their codes at `offset`, after the 8, 64 and 512 slots of the
    // shorter lengths. Classes 2 then 5 give slot 2 for the unigram and 8 + (2*8+5) = 29 for the
    // bigram, so each distinct gram is hashed once per text.
    size_t code = 0, offset = 0, span = 1;
    for (size_t n = 0; n < 4 && i + n < classes.size(); ++n) {
      code = code * 8 + static_cast<size_t>(classes[i + n]);
      span *= 8;
      if (!seen.test(offset + code)) {
        seen.set(offset + code);
        Hasher h;
        h.Byte('c');
        // After the group byte 'c', each class goes in as its value plus one, and the count of
        // bytes tells grams of different lengths apart.
        for (size_t k = 0; k <= n; ++k) h.Byte(static_cast<uint8_t>(classes[i + k]) + 1);
        bag.Add(h);
      }
      offset += span;
    }
  }
}

// ---- words

// Whether a code point is part of a word: letters, digits and marks. ASCII,
// the bulk of most notes, is answered without a library call.
bool isWordCodePoint(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (u_isalnum(c)) return true;
  const int8_t t = u_charType(c);
  return t == U_NON_SPACING_MARK || t == U_COMBINING_SPACING_MARK || t == U_ENCLOSING_MARK;
}

bool isIdeograph(UChar32 c) { return c >= 0x2E80 && u_hasBinaryProperty(c, UCHAR_IDEOGRAPHIC); }

bool isApostrophe(UChar32 c) { return c == '\'' || c == 0x2019; }

// Decodes the code point at `i` (U+FFFD for a bad sequence, one byte wide).
UChar32 next(std::string_view s, size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  UChar32 c;
  int32_t at = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), at, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(at);
  return c < 0 ? 0xFFFD : c;
}

// Feeds the case-folded UTF-8 of `c` to `h`. Simple folding maps one code
// point to one; full folding's expansions (German sharp s to "ss") matter
// little for a hashed bag.
void foldInto(Hasher& h, UChar32 c) {
  if (c < 0x80) {
    // ASCII folds by moving A-Z up by 32 to a-z; every other ASCII byte passes unchanged.
    h.Byte(static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
  uint8_t buf[4];
  int32_t n = 0;
  // buf holds 4 bytes, the most UTF-8 needs for one code point, so the unchecked append stays
  // inside it.
  U8_APPEND_UNSAFE(buf, n, c);
  for (int32_t k = 0; k < n; ++k) h.Byte(buf[k]);
}

// One word of the text: the hash of its folded bytes (after the unigram
// group's byte 'u', so that it is the unigram's own hash) and whether it is
// the lone lower-case "i" of casual writing.
struct Word {
  Hasher hash;
  bool lowerI = false;
};

// The text's words, in order.
std::vector<Word> words(std::string_view text) {
  std::vector<Word> out;
  Word cur;
  size_t len = 0;  // code points in the current word
  bool justI = false;
  // Resets for a new word and seeds its hash with 'u', so a finished word's hash is already its
  // unigram feature hash.
  auto start = [&] {
    cur = Word{};
    cur.hash.Byte('u');
    len = 0;
    justI = false;
  };
  // Emits only words with at least one code point and clears len, but leaves cur's hash as it is;
  // start must follow before the next word is fed.
  auto flush = [&] {
    if (len == 0) return;
    cur.lowerI = len == 1 && justI;
    out.push_back(cur);
    len = 0;
  };
  start();
  size_t i = 0;
  while (i < text.size()) {
    const UChar32 c = next(text, i);
    // Checked before isWordCodePoint, which would otherwise join a run of ideographs into one
    // word. Each ideograph ends the word before it and is emitted as a one-code-point word.
    if (isIdeograph(c)) {
      flush();
      start();
      foldInto(cur.hash, c);
      len = 1;
      flush();
      start();
      continue;
    }
    if (isWordCodePoint(c)) {
      // Only the first code point decides, and only lower-case 'i', so "I" and "in" don't count;
      // "i'm" doesn't either, since its apostrophe and 'm' raise len to 3.
      if (len == 0) justI = c == 'i';
      foldInto(cur.hash, c);
      ++len;
      continue;
    }
    // An apostrophe between two word characters belongs to the word ("don't").
    if (isApostrophe(c) && len > 0 && i < text.size()) {
      size_t j = i;
      // Peeks with a copy of the position, so the loop still reads that code point next. The
      // apostrophe is hashed as ASCII '\'' whichever form it had, so "don't" and "don’t" fold to
      // one word.
      if (isWordCodePoint(next(text, j))) {
        cur.hash.Byte('\'');
        ++len;
        continue;
      }
    }
    flush();
    start();
  }
  // Emits the last word when the text ends inside one.
  flush();
  return out;
}

void wordGrams(const std::vector<Word>& ws, uint32_t groups, Bag& unigrams, Bag& bigrams) {
  // Stands in for the word before the first, so the first word forms a bigram with the text's
  // start.
  uint64_t prev = 0x02;  // the text's start
  for (const Word& w : ws) {
    if (groups & kWordUnigrams) unigrams.Add(w.hash);
    if (groups & kWordBigrams) {
      Hasher h;
      h.Byte('b');
      // Each 64-bit word hash goes in as 8 bytes, least significant first, after the group byte
      // 'b'.
      for (int k = 0; k < 8; ++k) h.Byte(static_cast<uint8_t>(prev >> (8 * k)));
      for (int k = 0; k < 8; ++k) h.Byte(static_cast<uint8_t>(w.hash.h >> (8 * k)));
      bigrams.Add(h);
    }
    prev = w.hash.h;
  }
}

// ---- surface habits

// The bin of a count or measure: the first edge above it.
template <size_t N>
uint8_t bin(double x, const std::array<double, N>& edges) {
  // Counts the edges at or below x, so the edges must ascend. With `few` = {1, 2, 4}, 0 gives 0, 1
  // gives 1, 3 gives 2 and 5 gives 3.
  uint8_t b = 0;
  while (b < N && x >= edges[b]) ++b;
  return b;
}

void surfaceFeature(Bag& bag, std::string_view name, uint8_t b) {
  Hasher h;
  // The 0 byte ends the name, so a name followed by its bin byte never hashes like a longer name.
  bag.Add(h.Byte('s').Bytes(name).Byte(0).Byte(b));
}

bool isEmoji(UChar32 c) {
  return (c >= 0x1F000 && c <= 0x1FAFF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0x2B00 && c <= 0x2BFF) ||
         c == 0xFE0F;
}

// Counts of what the text does, in one pass over its code points and lines.
struct Habits {
  int64_t bytes = 0, codePoints = 0, letters = 0, upper = 0, digits = 0, words = 0;
  int64_t commas = 0, periods = 0, exclaims = 0, questions = 0, colons = 0, semicolons = 0, parens = 0;
  int64_t emoji = 0, curlyQuotes = 0, straightQuotes = 0, emDashes = 0, enDashes = 0, ellipses = 0, tripleDots = 0;
  int64_t links = 0, hashtags = 0, mentions = 0, lines = 0, paragraphs = 0, listLines = 0, headingLines = 0;
  int64_t boldMarks = 0, allCapsWords = 0, lowerI = 0, sentenceStartsUpper = 0, sentences = 0;
  std::vector<int64_t> sentenceWords;
  bool endsWithStop = false;
};

bool startsWith(std::string_view s, size_t i, std::string_view p) { return s.substr(i, p.size()) == p; }

bool isLetter(UChar32 c) { return c < 0x80 ? (c | 0x20) >= 'a' && (c | 0x20) <= 'z' : u_isalpha(c); }
bool isUpper(UChar32 c) { return c < 0x80 ? c >= 'A' && c <= 'Z' : u_isupper(c); }

Habits habitsOf(std::string_view text, const std::vector<Word>& ws) {
  Habits h;
  h.bytes = static_cast<int64_t>(text.size());
  h.words = static_cast<int64_t>(ws.size());
  for (const Word& w : ws) h.lowerI += w.lowerI;
  // Lines: lists, headings, paragraphs.
  size_t lineStart = 0;
  bool prevBlank = true;
  // `<=` also visits the part after the last newline, even when it is empty. A trailing newline
  // yields one more blank line, which only sets prevBlank.
  while (lineStart <= text.size()) {
    size_t end = text.find('\n', lineStart);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(lineStart, end - lineStart);
    size_t k = line.find_first_not_of(" \t");
    const bool blank = k == std::string_view::npos;
    if (!blank) {
      ++h.lines;
      // A paragraph is a non-blank line after a blank one, or the first non-blank line, since
      // prevBlank starts true.
      if (prevBlank) ++h.paragraphs;
      std::string_view body = line.substr(k);
      if (body.starts_with("- ") || body.starts_with("* ") || body.starts_with("• ")) ++h.listLines;
      size_t d = 0;
      while (d < body.size() && body[d] >= '0' && body[d] <= '9') ++d;
      // Numbered items are one or more digits, then '.' or ')', then a space, as in "12) ".
      if (d > 0 && d + 1 < body.size() && (body[d] == '.' || body[d] == ')') && body[d + 1] == ' ') ++h.listLines;
      // A heading is one or more '#' then a space; "#tag" and a line of only '#' are not headings.
      if (body.starts_with("#") && body.find_first_not_of('#') != std::string_view::npos &&
          body[body.find_first_not_of('#')] == ' ') {
        ++h.headingLines;
      }
    }
    prevBlank = blank;
    lineStart = end + 1;
  }
  // Code points: case, punctuation, symbols, sentences.
  int64_t wordsInSentence = 0;
  bool inWord = false, atSentenceStart = true, wordAllUpper = true;
  int64_t wordLen = 0;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = i;
    const UChar32 c = next(text, i);
    ++h.codePoints;
    if ((c == 'h' || c == 'w') &&
        (startsWith(text, at, "http://") || startsWith(text, at, "https://") || startsWith(text, at, "www."))) {
      ++h.links;
    }
    if ((c == '*' || c == '_') && (startsWith(text, at, "**") || startsWith(text, at, "__"))) ++h.boldMarks;
    if (c == '.' && startsWith(text, at, "...")) ++h.tripleDots;
    const bool wordChar = isWordCodePoint(c);
    if (wordChar) {
      // Words here end at every non-word code point, apostrophes included, so these counts can
      // split words that words() keeps whole.
      if (!inWord) {
        ++wordsInSentence;
        if (atSentenceStart) {
          ++h.sentences;
          // For non-ASCII code points, title-case letters count as upper-case too.
          if (isUpper(c) || (c >= 0x80 && u_istitle(c))) ++h.sentenceStartsUpper;
          atSentenceStart = false;
        }
        wordAllUpper = true;
        wordLen = 0;
        // A word right after '#' or '@' is a hashtag or a mention.
        if (at > 0 && text[at - 1] == '#') ++h.hashtags;
        if (at > 0 && text[at - 1] == '@') ++h.mentions;
      }
      inWord = true;
      ++wordLen;
      if (isLetter(c)) {
        ++h.letters;
        if (isUpper(c)) {
          ++h.upper;
        } else {
          wordAllUpper = false;
        }
      } else {
        // Digits and marks make a word not all upper-case, so "A1" and "2024" are not all-caps
        // words.
        wordAllUpper = false;
      }
      if (c < 0x80 ? (c >= '0' && c <= '9') : u_isdigit(c)) ++h.digits;
      continue;
    }
    // A word is counted as all-caps when it ends, if it had at least two code points and all of
    // them were upper-case letters.
    if (inWord && wordAllUpper && wordLen >= 2) ++h.allCapsWords;
    inWord = false;
    switch (c) {
      case ',': ++h.commas; break;
      case '.': ++h.periods; break;
      case '!': ++h.exclaims; break;
      case '?': ++h.questions; break;
      case ':': ++h.colons; break;
      case ';': ++h.semicolons; break;
      case '(': ++h.parens; break;
      // Apostrophes inside words land here too, so "don't" adds one straight quote.
      case '"': case '\'': ++h.straightQuotes; break;
      case 0x2018: case 0x2019: case 0x201C: case 0x201D: ++h.curlyQuotes; break;
      case 0x2014: ++h.emDashes; break;
      case 0x2013: ++h.enDashes; break;
      case 0x2026: ++h.ellipses; break;
      default: break;
    }
    if (isEmoji(c)) ++h.emoji;
    // A blank line ends a sentence as well, seen as a newline whose next byte is another newline.
    // Runs such as "?!" close only one sentence, because sentences with no words are not recorded.
    if (c == '.' || c == '!' || c == '?' || c == 0x2026 || c == 0x3002 || c == 0xFF01 || c == 0xFF1F ||
        (c == '\n' && i < text.size() && text[i] == '\n')) {
      if (wordsInSentence > 0) h.sentenceWords.push_back(wordsInSentence);
      wordsInSentence = 0;
      atSentenceStart = true;
    }
  }
  // Closes a word and a sentence left open at the end of the text.
  if (inWord && wordAllUpper && wordLen >= 2) ++h.allCapsWords;
  if (wordsInSentence > 0) h.sentenceWords.push_back(wordsInSentence);
  size_t last = text.find_last_not_of(" \t\r\n");
  h.endsWithStop = last != std::string_view::npos && (text[last] == '.' || text[last] == '!' || text[last] == '?');
  return h;
}

// Zero when there is nothing to divide by, so an empty text bins every rate at 0.
double rate(int64_t n, int64_t of) { return of > 0 ? static_cast<double>(n) / static_cast<double>(of) : 0; }

void surface(std::string_view text, const std::vector<Word>& ws, Bag& bag) {
  const Habits h = habitsOf(text, ws);
  constexpr std::array<double, 3> few = {1, 2, 4};
  constexpr std::array<double, 4> shares = {0.01, 0.03, 0.08, 0.2};
  // Length goes in as log2(bytes + 1): 1,000 bytes give about 9.97, which passes the edges 6, 7, 8
  // and 9, so bin 4.
  surfaceFeature(bag, "bytes", bin(std::log2(static_cast<double>(h.bytes) + 1), std::array<double, 7>{6, 7, 8, 9, 10, 11, 12}));
  surfaceFeature(bag, "words", bin(static_cast<double>(h.words), std::array<double, 6>{5, 10, 20, 40, 80, 160}));
  // Sentence length: mean and spread (coefficient of variation).
  double mean = 0, spread = 0;
  if (!h.sentenceWords.empty()) {
    for (int64_t n : h.sentenceWords) mean += static_cast<double>(n);
    mean /= static_cast<double>(h.sentenceWords.size());
    for (int64_t n : h.sentenceWords) spread += (static_cast<double>(n) - mean) * (static_cast<double>(n) - mean);
    // Standard deviation over the mean, with the mean held at 1 or more. Sentences of 4 and 12
    // words have mean 8, deviation 4 and spread 0.5, which is bin 3.
    spread = std::sqrt(spread / static_cast<double>(h.sentenceWords.size())) / std::max(mean, 1.0);
  }
  surfaceFeature(bag, "sentences", bin(static_cast<double>(h.sentenceWords.size()), std::array<double, 5>{2, 3, 5, 8, 13}));
  surfaceFeature(bag, "sentence-mean", bin(mean, std::array<double, 6>{5, 9, 13, 18, 25, 35}));
  // Added only with two or more sentences, since one sentence always has spread 0. The other 32
  // surface features are always added, so before bucket collisions each is worth 1/sqrt(32), or
  // 1/sqrt(33) with the spread.
  if (h.sentenceWords.size() >= 2) {
    surfaceFeature(bag, "sentence-spread", bin(spread, std::array<double, 5>{0.15, 0.3, 0.45, 0.6, 0.8}));
  }
  surfaceFeature(bag, "upper", bin(rate(h.upper, h.letters), std::array<double, 5>{0.005, 0.02, 0.05, 0.1, 0.3}));
  surfaceFeature(bag, "starts-upper", bin(rate(h.sentenceStartsUpper, h.sentences), std::array<double, 3>{0.01, 0.5, 0.99}));
  surfaceFeature(bag, "all-caps", bin(static_cast<double>(h.allCapsWords), few));
  surfaceFeature(bag, "lower-i", bin(static_cast<double>(h.lowerI), few));
  surfaceFeature(bag, "digits", bin(rate(h.digits, h.codePoints), shares));
  surfaceFeature(bag, "commas", bin(rate(h.commas, h.words), std::array<double, 4>{0.02, 0.05, 0.1, 0.15}));
  surfaceFeature(bag, "periods", bin(rate(h.periods, h.words), std::array<double, 4>{0.02, 0.05, 0.1, 0.15}));
  surfaceFeature(bag, "exclaims", bin(static_cast<double>(h.exclaims), few));
  surfaceFeature(bag, "questions", bin(static_cast<double>(h.questions), few));
  surfaceFeature(bag, "colons", bin(static_cast<double>(h.colons), few));
  surfaceFeature(bag, "semicolons", bin(static_cast<double>(h.semicolons), few));
  surfaceFeature(bag, "parens", bin(static_cast<double>(h.parens), few));
  surfaceFeature(bag, "straight-quotes", bin(static_cast<double>(h.straightQuotes), few));
  surfaceFeature(bag, "curly-quotes", bin(static_cast<double>(h.curlyQuotes), few));
  surfaceFeature(bag, "em-dashes", bin(static_cast<double>(h.emDashes), few));
  surfaceFeature(bag, "en-dashes", bin(static_cast<double>(h.enDashes), few));
  surfaceFeature(bag, "ellipses", bin(static_cast<double>(h.ellipses), few));
  surfaceFeature(bag, "triple-dots", bin(static_cast<double>(h.tripleDots), few));
  surfaceFeature(bag, "emoji", bin(static_cast<double>(h.emoji), few));
  surfaceFeature(bag, "links", bin(static_cast<double>(h.links), few));
  surfaceFeature(bag, "hashtags", bin(static_cast<double>(h.hashtags), few));
  surfaceFeature(bag, "mentions", bin(static_cast<double>(h.mentions), few));
  surfaceFeature(bag, "lines", bin(static_cast<double>(h.lines), std::array<double, 4>{2, 3, 6, 12}));
  surfaceFeature(bag, "paragraphs", bin(static_cast<double>(h.paragraphs), few));
  surfaceFeature(bag, "list-lines", bin(static_cast<double>(h.listLines), few));
  surfaceFeature(bag, "headings", bin(static_cast<double>(h.headingLines), few));
  surfaceFeature(bag, "bold", bin(static_cast<double>(h.boldMarks), few));
  surfaceFeature(bag, "ends-with-stop", h.endsWithStop ? 1 : 0);
}

}  // namespace

size_t WindowBytes(std::string_view text, int64_t window) {
  // A window of 0 or less takes the whole text.
  if (window <= 0) return text.size();
  size_t bytes = 0;
  int64_t tokens = 0;
  // Sums the sizes of the tokens Split reports. The callback returns false on the `window`-th
  // token to end the split, so window 3 adds three token sizes.
  enzyme::Text::Split(text, [&](std::string_view token) {
    bytes += token.size();
    return ++tokens < window;
  });
  return bytes;
}

std::vector<Feature> ExtractFeatures(std::string_view text, int64_t window, uint32_t groups, uint32_t tableBits) {
  std::vector<Feature> out;
  // Cut first, so every group below reads the same window.
  text = text.substr(0, WindowBytes(text, window));
  if (groups & kClassGrams) {
    Bag bag(tableBits);
    // Window 0, because `text` is already cut to the window.
    classGrams(text, 0, bag);
    bag.MoveInto(out);
  }
  std::vector<Word> ws;
  // One word scan serves both the word grams and the surface group, which reads the word count and
  // the lower-case i's from it.
  if (groups & (kWordUnigrams | kWordBigrams | kSurface)) ws = words(text);
  if (groups & (kWordUnigrams | kWordBigrams)) {
    Bag unigrams(tableBits), bigrams(tableBits);
    wordGrams(ws, groups, unigrams, bigrams);
    unigrams.MoveInto(out);
    bigrams.MoveInto(out);
  }
  if (groups & kSurface) {
    Bag bag(tableBits);
    surface(text, ws, bag);
    bag.MoveInto(out);
  }
  // One entry per index: features of different groups that share a bucket add.
  std::stable_sort(out.begin(), out.end(), [](const Feature& a, const Feature& b) { return a.index < b.index; });
  // `w` is the write position of the in-place merge and never passes `r`.
  size_t w = 0;
  for (size_t r = 0; r < out.size(); ++r) {
    if (w > 0 && out[w - 1].index == out[r].index) {
      out[w - 1].value += out[r].value;
    } else {
      out[w++] = out[r];
    }
  }
  out.resize(w);
  return out;
}

std::string_view GroupName(FeatureGroup g) {
  switch (g) {
    case kClassGrams: return "class";
    case kWordUnigrams: return "word1";
    case kWordBigrams: return "word2";
    case kSurface: return "surface";
  }
  // Reached only for a value that is not one of the four single bits, such as a combined mask.
  return "?";
}

std::vector<std::string_view> GroupNames(uint32_t mask) {
  std::vector<std::string_view> out;
  // Names come in this fixed order whatever the mask; bits outside the four groups are ignored.
  for (FeatureGroup g : {kClassGrams, kWordUnigrams, kWordBigrams, kSurface}) {
    if (mask & g) out.push_back(GroupName(g));
  }
  return out;
}

}  // namespace quorvel::evidence
