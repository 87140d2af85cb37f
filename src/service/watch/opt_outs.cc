/*
 * Tracks which authors' newest kind-10000 list names the operator key. Take decodes and scans the
 * list outside the lock, then under the mutex compares it with the author's stored record.
 * Contains, Size, Authors and Version read the same map and counters under that lock. optedOut_ is
 * kept equal to the number of records with optedOut set, and version_ rises only when an author's
 * state flips.
 */
#include "service/watch/opt_outs.h"

#include <cstring>

#include "base/hex.h"

namespace quorvel::service {

OptOuts::OptOuts(std::string operatorKey, size_t capacity)
    : operatorKey_(std::move(operatorKey)), capacity_(capacity) {}

size_t OptOuts::KeyHash::operator()(const Key& k) const {
  // Public keys are curve points' x coordinates: any eight bytes hash well.
  size_t h;
  // memcpy reads the key's first sizeof(size_t) bytes with no aligned load from the byte array.
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

OptOuts::Change OptOuts::Take(const nostr::Event& list) {
  Key author;
  // Any other kind, or a pubkey that does not decode to exactly 32 bytes, changes nothing.
  if (list.Kind != 10000 || !base::HexDecodeFixed(list.Pubkey, author)) return Change::None;
  bool names = false;
  if (list.Tags) {
    for (const auto& tag : *list.Tags) {
      if (tag.size() >= 2 && tag[0] == "p" && tag[1] == operatorKey_) {
        names = true;
        break;
      }
    }
  }
  std::lock_guard lock(mu_);
  auto it = records_.find(author);
  if (it != records_.end()) {
    Record& r = it->second;
    // An equal time is also ignored. A newer list updates listTime even when the opt-out state
    // stays the same.
    if (list.CreatedAt <= r.listTime) return Change::None;  // not newer: the newest wins
    r.listTime = list.CreatedAt;
    if (r.optedOut == names) return Change::None;
    r.optedOut = names;
    ++version_;
    if (names) {
      ++optedOut_;
      return Change::OptedOut;
    }
    --optedOut_;
    return Change::OptedIn;
  }
  // An author never opted out who does not name the key is nothing to keep.
  if (!names) return Change::None;
  // The scan is linear and takes whichever opted-in record the hash map yields first.
  if (records_.size() >= capacity_) {
    // Forget someone who opted back in, if anyone did.
    auto in = records_.begin();
    while (in != records_.end() && in->second.optedOut) ++in;
    if (in == records_.end()) return Change::Refused;
    records_.erase(in);
  }
  records_.emplace(author, Record{list.CreatedAt, true});
  ++optedOut_;
  ++version_;
  return Change::OptedOut;
}

bool OptOuts::Contains(std::string_view pubkey) const {
  Key author;
  if (!base::HexDecodeFixed(pubkey, author)) return false;
  std::lock_guard lock(mu_);
  auto it = records_.find(author);
  return it != records_.end() && it->second.optedOut;
}

size_t OptOuts::Size() const {
  std::lock_guard lock(mu_);
  return optedOut_;
}

std::vector<std::string> OptOuts::Authors(size_t max) const {
  std::vector<std::string> out;
  std::lock_guard lock(mu_);
  for (const auto& [key, r] : records_) {
    // Authors come in the map's iteration order, not in the order they opted out.
    if (out.size() >= max) break;
    if (r.optedOut) out.push_back(base::HexEncode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
  }
  return out;
}

uint64_t OptOuts::Version() const {
  std::lock_guard lock(mu_);
  return version_;
}

}  // namespace quorvel::service
