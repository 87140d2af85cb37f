// Authors who opted out of unasked verdicts by muting the operator: their
// current public mute list (kind 10000) names the operator's key in a "p"
// tag. Such an author's notes get no unasked verdict and no label; answers
// people ask for are still given.
//
// The newest list per author wins: an older list that comes late changes
// nothing, and a newer one that no longer names the key ends the opt-out.
// Memory is bounded: at most `capacity` authors are remembered (a fixed
// 32-byte key and the list's time each). When full, authors who opted back
// in are forgotten first; after that a new opt-out is refused (Take says so)
// until someone opts back in.
//
// Thread safety: every member is safe from any thread (one mutex); the watch
// loop takes lists, the watch loop and publication ask.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "nostr/event.h"

namespace quorvel::service {

inline constexpr size_t kMaxOptOutAuthors = 100000;

class OptOuts {
 public:
  // `operatorKey`: the operator's public key, 64 hex digits.
  explicit OptOuts(std::string operatorKey, size_t capacity = kMaxOptOutAuthors);

  enum class Change { None, OptedOut, OptedIn, Refused };
  // Takes a verified mute list; says what it changed.
  Change Take(const nostr::Event& muteList);

  bool Contains(std::string_view pubkey) const;
  // Authors opted out now.
  size_t Size() const;
  // Authors opted out now, up to `max` of them (for the subscription that
  // watches their lists for a change of mind).
  std::vector<std::string> Authors(size_t max) const;
  // Changes with each opt-out and opt-in.
  uint64_t Version() const;

 private:
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    size_t operator()(const Key& k) const;
  };
  struct Record {
    int64_t listTime = 0;  // created_at of the newest list taken
    bool optedOut = false;
  };

  const std::string operatorKey_;
  const size_t capacity_;
  mutable std::mutex mu_;
  std::unordered_map<Key, Record, KeyHash> records_;
  size_t optedOut_ = 0;
  uint64_t version_ = 0;
};

}  // namespace quorvel::service
