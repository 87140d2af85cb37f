// Spore documents are decoded as part of every stored mindsicle. Any bytes
// must decode or be refused without crashing, and an accepted spore must
// encode to a document that decodes back to the same spore: the compact and
// the indented encodings of the second decode equal those of the first, and
// the indented form decodes to the same spore as the compact one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "spore/spore.h"

namespace {

std::string encode(const quorvel::spore::Spore& s, bool indent) {
  std::string out;
  s.AppendJson(out, indent);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quorvel::spore::Decode;
  auto first = Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const std::string compact = encode(*first, false);
  const std::string indented = encode(*first, true);

  auto fromCompact = Decode(compact);
  FUZZ_CHECK(fromCompact, "the compact encoding decodes");
  FUZZ_CHECK(encode(*fromCompact, false) == compact, "compact round trip");
  FUZZ_CHECK(fromCompact->Hash() == first->Hash(), "hash survives the round trip");

  auto fromIndented = Decode(indented);
  FUZZ_CHECK(fromIndented, "the indented encoding decodes");
  FUZZ_CHECK(encode(*fromIndented, true) == indented, "indented round trip");
  FUZZ_CHECK(encode(*fromIndented, false) == compact, "both forms hold the same spore");
  return 0;
}
