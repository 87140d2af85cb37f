// The text digest: turns a note's text into the ordered token elements that the
// first lattice of every detection chain is trained on.
//
// The rules here are fixed by the trained models: a token is a run of word
// bytes, a run of space bytes, or one other byte, each byte judged on its own as
// the Latin-1 character of the same value; its tag ("w1".."w5", "space",
// "punct") is decided by its first UTF-8 code point and its code-point count.
// The two judgements deliberately disagree on multi-byte characters (the bytes
// C3 A9 of an accented e fall into two tokens); changing either would make
// texts tokenise differently from the texts the models were trained on.
//
// Text is read in pieces of 4096 bytes and each piece is split completely
// before the next, so a run that crosses a multiple of 4096 bytes from the
// start is delivered as two tokens.
//
// Thread safety: everything here is pure; elements are immutable and may be
// shared between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "axiom/axiom.h"

namespace quorvel::enzyme {

// Bytes read and split at a time.
inline constexpr size_t pieceSize = 4096;

// The element made for one token: its tag, its text, its bytes regrouped six
// bits at a time, and its length in bytes.
class hexElement final : public axiom::Element {
 public:
  hexElement(std::string tag, std::string val, std::vector<uint8_t> tokens, int64_t origLen)
      : tag_(std::move(tag)), val_(std::move(val)), tokens_(std::move(tokens)), origLen_(origLen) {}

  std::string_view Type() const override { return tag_; }
  // The token's text.
  axiom::ElementValue Value() const override { return val_; }
  const std::vector<uint8_t>& HexTokens() const { return tokens_; }
  int64_t OrigLen() const { return origLen_; }

 private:
  const std::string tag_;
  const std::string val_;
  const std::vector<uint8_t> tokens_;
  const int64_t origLen_;
};

// The length of the next token at the start of `data` (0 only when `data` is
// empty): the longest run of space bytes, the longest run of word bytes, or a
// single other byte. The token is data.substr(0, result). The end-of-input flag
// does not change the result: a run simply ends where `data` ends.
size_t scanTokens(std::string_view data, bool atEOF);

// The class of a token, in the order of its tags' names below.
enum class TokenClass : uint8_t { W1, W2, W3, W4, W5, Punct, Space, Empty };
inline constexpr size_t kTokenClasses = 8;
inline constexpr std::string_view tokenClassNames[kTokenClasses] = {"w1",    "w2",    "w3",    "w4",
                                                                     "w5",    "punct", "space", "empty"};
inline std::string_view TokenClassName(TokenClass c) { return tokenClassNames[static_cast<size_t>(c)]; }

// The class of one token: W1..W5 by code-point count when its first code point
// is a letter or decimal digit, Space when it is white space, Punct otherwise,
// Empty for an empty token.
TokenClass classOfToken(std::string_view token);

// The tag of one token: the name of its class ("w1".."w5", "space", "punct",
// "empty").
std::string classifyToken(std::string_view token);


// The bytes regrouped six bits at a time, big-end first, the last group padded
// with zero bytes: 4 * ceil(n / 3) entries, each 0..63.
std::vector<uint8_t> encodeStringToHex(std::string_view bytes);

// Makes the element for one token.
axiom::ElementPtr makeTokenElement(std::string_view token);

// The digester. It has no state; any number of digests may run at once.
class Text {
 public:
  // Calls emit(ElementPtr) once per token in text order. `emit` returns true
  // to go on, false to stop: tokens after that point are never made, which is
  // how the detector's token window avoids digesting text it will not judge.
  template <typename Emit>
  void Digest(std::string_view text, Emit&& emit) const {
    Split(text, [&](std::string_view token) { return emit(makeTokenElement(token)); });
  }

  // Every token element of `text`, or only the first `max` of them when `max`
  // is positive.
  std::vector<axiom::ElementPtr> DigestAll(std::string_view text, int64_t max = 0) const;

  // The classes of the same tokens, one byte each: all of them, or only the
  // first `max` when `max` is positive. This is all the detector keeps of a
  // text; no token is copied or allocated.
  std::vector<TokenClass> Classes(std::string_view text, int64_t max = 0) const;

  // Calls emit(std::string_view) once per token in order, the token being a
  // view into `text`; `emit` returns false to stop.
  template <typename Emit>
  static void Split(std::string_view text, Emit&& emit) {
    for (size_t pieceStart = 0; pieceStart < text.size(); pieceStart += pieceSize) {
      std::string_view piece = text.substr(pieceStart, pieceSize);
      while (!piece.empty()) {
        size_t n = scanTokens(piece, true);
        if (!emit(piece.substr(0, n))) return;
        piece.remove_prefix(n);
      }
    }
  }
};

}  // namespace quorvel::enzyme
