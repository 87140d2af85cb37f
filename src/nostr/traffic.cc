/*
 * A function-local static gives one counter set per process, created on first use.
 */
#include "nostr/traffic.h"

namespace quorvel::nostr {

TrafficCounters& Traffic() {
  static TrafficCounters counters;
  return counters;
}

}  // namespace quorvel::nostr
