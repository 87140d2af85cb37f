// Evidence model documents are read from a model store that may have been
// damaged or written by someone else. Any bytes must decode or be refused
// without crashing or allocating beyond the largest table, and an accepted
// document must encode back to the same bytes (the format has one spelling
// of every model) and score a text to a finite log-odds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evidence/document.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);
  auto model = quorvel::evidence::DecodeModel(doc);
  if (!model) return 0;
  FUZZ_CHECK(quorvel::evidence::EncodeModel(*model) == doc, "an accepted document is its own encoding");
  FUZZ_CHECK(std::isfinite(model->Score("A short text, with words; and marks!", 500)), "finite log-odds");
  return 0;
}
