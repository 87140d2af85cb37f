// The text digest takes note contents straight from the network. For any
// bytes: the tokens of each 4096-byte piece re-join to exactly that piece (no
// byte lost, repeated or moved, no token across a piece boundary, none
// empty); every tag is one of the seven known classes; a token's length and
// six-bit regrouping agree with its text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "enzyme/text.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t offset = 0;   // where the next token must start
  enzyme::Text().Digest(text, [&](const axiom::ElementPtr& e) {
    const auto* tok = dynamic_cast<const enzyme::hexElement*>(e.get());
    FUZZ_CHECK(tok != nullptr, "the digest makes token elements");
    const axiom::ElementValue value = tok->Value();
    const auto* val = std::get_if<std::string>(&value);
    FUZZ_CHECK(val != nullptr, "a token's value is its text");
    FUZZ_CHECK(!val->empty(), "no empty token");
    FUZZ_CHECK(offset / enzyme::pieceSize == (offset + val->size() - 1) / enzyme::pieceSize,
               "no token crosses a piece boundary");
    FUZZ_CHECK(text.substr(offset, val->size()) == *val, "tokens re-join to the text");
    offset += val->size();

    const std::string_view tag = tok->Type();
    FUZZ_CHECK(tag == "w1" || tag == "w2" || tag == "w3" || tag == "w4" || tag == "w5" || tag == "space" ||
                   tag == "punct",
               "a known class");
    FUZZ_CHECK(tok->OrigLen() == static_cast<int64_t>(val->size()), "length in bytes");
    FUZZ_CHECK(tok->HexTokens().size() == 4 * ((val->size() + 2) / 3), "four entries per three bytes");
    for (uint8_t v : tok->HexTokens()) FUZZ_CHECK(v < 64, "six-bit entries");
    return true;
  });
  FUZZ_CHECK(offset == text.size(), "every byte is in a token");
  return 0;
}
