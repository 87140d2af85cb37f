#include "service/watch/seen_notes.h"

#include <cassert>
#include <cstring>

#include "base/hex.h"

namespace quorvel::service {

SeenNotes::SeenNotes(size_t capacity) : capacity_(capacity) {
  ring_.reserve(capacity_);
  records_.reserve(capacity_);
}

size_t SeenNotes::KeyHash::operator()(const Key& k) const {
  // Ids are SHA-256 digests: any eight of their bytes are a good hash.
  size_t h;
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

SeenNotes::Sighting SeenNotes::Add(std::string_view id, size_t relay) {
  assert(relay < kMaxWatchRelays);
  Key key;
  if (capacity_ == 0 || !base::HexDecodeFixed(id, key)) return {true, true};
  const uint64_t bit = uint64_t{1} << relay;
  std::lock_guard lock(mu_);
  if (auto it = records_.find(key); it != records_.end()) {
    const bool fromRelay = (it->second.relays & bit) == 0;
    it->second.relays |= bit;
    return {false, fromRelay};
  }
  if (ring_.size() < capacity_) {
    ring_.push_back(key);
  } else {
    records_.erase(ring_[next_]);
    ring_[next_] = key;
    next_ = (next_ + 1) % capacity_;
  }
  records_.emplace(key, Record{static_cast<uint8_t>(relay), bit});
  return {true, true};
}

std::optional<size_t> SeenNotes::FirstRelay(std::string_view id) const {
  Key key;
  if (!base::HexDecodeFixed(id, key)) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = records_.find(key);
  if (it == records_.end()) return std::nullopt;
  return it->second.firstRelay;
}

size_t SeenNotes::Size() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

size_t SeenNotes::MemoryBytes() const {
  std::lock_guard lock(mu_);
  // A node of libstdc++'s hash map: the next pointer, the key, the record
  // and the cached hash (kept because KeyHash is not noexcept).
  constexpr size_t node = sizeof(void*) + sizeof(Key) + sizeof(Record) + sizeof(size_t);
  return ring_.capacity() * sizeof(Key) + records_.size() * node + records_.bucket_count() * sizeof(void*);
}

}  // namespace quorvel::service
