// The relay pool: the set of relay URLs that verdicts go to, seeded at
// start-up, grown from the relay lists (kind 10002) that the watch relay
// delivers, and rid of relays that keep failing publications
// (relay_history.h). The watch loop writes it; publications read it and
// report back how each relay answered.
//
// Thread safety: RelayPool is safe from any number of threads (a reader-writer
// lock; Ingest holds the write lock for one whole event).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nostr/event.h"
#include "service/pool/relay_history.h"

namespace quorvel::service {

// How the pool is shared between strangers' relay lists. Anyone can publish a
// relay list, and every URL in the pool receives a connection per verdict,
// so no single list, host or author may fill it.
struct PoolRules {
  // Accept private and loopback hosts (-allow-private-relays).
  bool allowPrivate = false;
  // The most URLs one relay list adds; relay lists name a handful of relays.
  int64_t perList = 20;
  // The most URLs of one host in the pool, seeds included.
  int64_t perHost = 2;
  // The most URLs all relay lists of one author add together.
  int64_t perAuthor = 20;
  // Demotion and eviction of relays that fail publications.
  HistoryRules history{};
  // The clock of the history. Default: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now{};
};

// What one relay list did to the pool: URLs added, and the write relays it
// named that were left out because of each limit (valid URLs only; refused
// spellings, read relays and URLs already in the pool are not counted).
struct IngestOutcome {
  int64_t added = 0;
  int64_t overList = 0, overHost = 0, overAuthor = 0, poolFull = 0;
  int64_t Refused() const { return overList + overHost + overAuthor + poolFull; }
  // Write relays refused by the URL and address rule (normalizeURL), not
  // part of Refused().
  int64_t badAddress = 0;
};

// The pool at one moment, for the operator's figures.
struct PoolState {
  int64_t relays = 0;      // URLs in the pool
  int64_t backingOff = 0;  // evicted relays still kept out
  size_t memoryBytes = 0;  // an estimate of the heap bytes of URLs and records
};

// The most URLs relay lists may bring the pool to, unless told otherwise
// (-max-relays).
inline constexpr int64_t kDefaultMaxRelays = 1000;

class RelayPool {
 public:
  // Use NewRelayPool.
  RelayPool(std::span<const std::string_view> seeds, int64_t max, PoolRules rules);

  // Adds the write relays of a kind-10002 event ("r" tags not marked "read"),
  // within the limits of PoolRules and until the pool holds `max` URLs;
  // other kinds are ignored.
  IngestOutcome Ingest(const nostr::Event& ev);
  // Every URL in the pool, in no particular order.
  std::vector<std::string> URLs() const;
  // Every URL in the pool in the order one verdict tries them
  // (relay_history.h); `seed` picks this verdict's order.
  std::vector<PublishTarget> PublishOrder(uint64_t seed) const;
  // Counts how a publication to `url` ended, `elapsed` after it started. A
  // relay that keeps failing leaves the pool; a relay list brings it back
  // only after its back-off.
  void Record(const std::string& url, RelayOutcome outcome, std::chrono::steady_clock::duration elapsed);
  int64_t Size() const;
  PoolState State() const;
  const PoolRules& Rules() const { return rules_; }

 private:
  mutable std::shared_mutex mu_;
  std::set<std::string> relays_;
  std::map<std::string, int64_t> perHost_;    // URLs in the pool per host key
  std::map<std::string, int64_t> perAuthor_;  // URLs added per author
  RelayHistory history_;
  int64_t max_;
  const PoolRules rules_;
  std::chrono::steady_clock::time_point now() const;
};

// A pool holding the normalised seeds (regardless of `max` and the shares);
// a `max` of 0 or less means kDefaultMaxRelays.
std::shared_ptr<RelayPool> NewRelayPool(std::span<const std::string_view> seeds, int64_t max,
                                        PoolRules rules = {});

// The log line of a relay list that was cut short, or "" when nothing was
// left out: one line per list, not one per URL.
std::string ingestLogLine(const nostr::Event& list, const IngestOutcome& outcome, const PoolRules& rules);

}  // namespace quorvel::service
