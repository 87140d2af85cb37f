// Event decoding and validation. Any bytes must decode or be refused without
// crashing, and validating an accepted event must not crash. An event that
// decodes keeps its id and its validity when it is encoded and decoded again:
// the wire form loses nothing the id is computed from.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "nostr/event.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel::nostr;
  auto first = DecodeEvent(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!first) return 0;
  const bool valid = Valid(*first);
  const std::string wire = EncodeEvent(*first);
  auto second = DecodeEvent(wire);
  FUZZ_CHECK(second, "the wire form decodes");
  FUZZ_CHECK(second->ID == first->ID, "the id field survives");
  FUZZ_CHECK(ComputeID(*second) == ComputeID(*first), "the computed id survives");
  FUZZ_CHECK(Canonical(*second) == Canonical(*first), "the canonical form survives");
  FUZZ_CHECK(Valid(*second) == valid, "validity survives");
  FUZZ_CHECK(EncodeEvent(*second) == wire, "the wire form is stable");
  return 0;
}
