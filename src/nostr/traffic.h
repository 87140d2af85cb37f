// Process-wide traffic counters of the relay connections: the bytes of the
// WebSocket messages read and written, and the events a relay sent that
// failed their id or signature check and were dropped unread. The service
// reports them to its operator; nothing else reads them.
//
// The counters are process-wide on purpose, like the process's own CPU and
// memory figures: every connection adds to them without being told where to,
// and a count costs one relaxed atomic add.
//
// Thread safety: every member is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvel::nostr {

struct TrafficCounters {
  std::atomic<uint64_t> bytesIn{0};        // message bytes read from relays
  std::atomic<uint64_t> bytesOut{0};       // message bytes written to relays
  std::atomic<uint64_t> invalidEvents{0};  // events dropped for a wrong id or signature
};

// The process's counters.
TrafficCounters& Traffic();

inline void CountBytesIn(uint64_t n) { Traffic().bytesIn.fetch_add(n, std::memory_order_relaxed); }
inline void CountBytesOut(uint64_t n) { Traffic().bytesOut.fetch_add(n, std::memory_order_relaxed); }

}  // namespace quorvel::nostr
