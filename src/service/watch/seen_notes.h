// The note ids the watch relays delivered recently, with the relay that
// delivered each first and which relays delivered it at all. A note that
// several watch relays carry is judged once (the first delivery), its verdict
// names the relay it was first seen on, and a relay that only replays notes it
// delivered before does not count as useful (its reconnects back off).
//
// Memory is bounded: at most `capacity` ids are kept, the oldest forgotten
// first; each costs a fixed 32-byte key, its slot in the ring and its hash
// node, whatever the wire form of the id (MemoryBytes measures it).
//
// Thread safety: every member is safe from any thread (one mutex); the watch
// loop adds, publication asks for a note's first relay.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel::service {

// The most watch relays one run follows: each has one bit in a note's record
// of the relays that delivered it.
inline constexpr size_t kMaxWatchRelays = 64;

class SeenNotes {
 public:
  explicit SeenNotes(size_t capacity);

  struct Sighting {
    bool first = false;         // no relay delivered this id before
    bool newFromRelay = false;  // this relay had not delivered it before
  };
  // Records that relay number `relay` (below kMaxWatchRelays) delivered the
  // note `id` (64 hex digits). An id that is not 64 hex digits is never
  // remembered and always reads as new.
  Sighting Add(std::string_view id, size_t relay);

  // The number of the relay that first delivered `id`, while it is
  // remembered.
  std::optional<size_t> FirstRelay(std::string_view id) const;

  size_t Size() const;
  // The bytes its ids take: ring, hash nodes and bucket array.
  size_t MemoryBytes() const;

 private:
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Record {
    uint8_t firstRelay = 0;
    uint64_t relays = 0;  // bit i: relay i delivered it
  };

  const size_t capacity_;
  mutable std::mutex mu_;
  std::vector<Key> ring_;  // insertion order; next_ is the oldest once full
  size_t next_ = 0;
  std::unordered_map<Key, Record, KeyHash> records_;
};

}  // namespace quorvel::service
