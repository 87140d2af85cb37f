// One message from a relay, as the client's read loop handles it: decoded,
// dispatched to the event, notice and "OK" queues, and checked for a closed
// subscription. Any bytes must be handled without crashing, and nothing but
// events with a valid id and signature may reach the event queue (the
// dispatcher aborts otherwise).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "nostr/client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quorvel::nostr::FuzzRelayMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
