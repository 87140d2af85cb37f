// What the pool remembers of each relay's answers to publications, in
// memory for the run: when it last accepted, how many attempts in a row
// failed and since when, and how long it takes to answer. From that comes
// the order in which a verdict tries the pool, which relays are demoted,
// and which are evicted for a while.
//
// Strangers' relay lists fill the pool, and a relay that stalls costs a
// connection slot for every verdict. So a verdict tries first the relays the
// operator chose (the seeds) and the relays that accepted recently, then the
// rest in an order that changes from verdict to verdict, the authors' relays
// interleaved so that no author's many relays come before another's one, and
// last the relays whose last attempts failed. A relay that keeps failing
// over a stretch of time leaves the pool; a later relay list may bring it
// back once its back-off has passed, and each repeated eviction doubles it.
//
// Thread safety: none; RelayPool holds its lock around every call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::service {

// One relay as a verdict tries it: its URL, whose share of the name lookups
// it uses (the author who brought it; "" for the operator's seeds), and
// whether it is a seed or answered before (its name then resolves first).
struct PublishTarget {
  std::string url;
  std::string share;
  bool known = false;
  // A relay the operator named (a watch relay): dialled whatever its
  // address, as the watch connection is.
  bool operatorsOwn = false;
};

// How a publication to one relay ended, as the history counts it.
enum class RelayOutcome { Accepted, Rejected, Failed };

struct HistoryRules {
  // A relay that accepted within this long counts as a recent acceptor.
  std::chrono::steady_clock::duration recentAccept = std::chrono::hours(1);
  // A relay whose last this many attempts failed goes behind every other.
  int64_t demoteAfter = 1;
  // A relay that is not a seed leaves the pool after this many failures in
  // a row that together span at least `evictSpan`: a relay that is down for
  // a minute is kept, one that stalls every verdict for longer is not.
  int64_t evictAfter = 5;
  std::chrono::steady_clock::duration evictSpan = std::chrono::minutes(1);
  // How long an evicted relay stays out; doubled for each further eviction,
  // up to `maxBackoff`.
  std::chrono::steady_clock::duration backoff = std::chrono::minutes(10);
  std::chrono::steady_clock::duration maxBackoff = std::chrono::hours(24);
  // Evicted relays remembered at most (the oldest are forgotten first).
  size_t maxEvicted = 4096;
};

class RelayHistory {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RelayHistory(HistoryRules rules = {}) : rules_(rules) {}

  // Starts the record of a relay of the pool.
  void Add(const std::string& url, const std::string& share, bool seed);
  // Counts one publication's outcome; `elapsed` is its time to the answer.
  // True when the relay is to leave the pool now (it is then forgotten and
  // kept out for its back-off).
  bool Record(const std::string& url, RelayOutcome outcome, Clock::duration elapsed, Clock::time_point now);
  // True while `url` was evicted and its back-off has not passed.
  bool KeptOut(const std::string& url, Clock::time_point now) const;

  // Every relay recorded, in the order a verdict tries them; `seed` picks
  // this verdict's order among the relays that have not answered recently.
  std::vector<PublishTarget> Order(uint64_t seed, Clock::time_point now) const;

  // The share of `url` ("" when it is not in the pool).
  std::string ShareOf(const std::string& url) const;

  // Evicted relays whose back-off has not passed.
  int64_t BackingOff(Clock::time_point now) const;
  // An estimate of the heap bytes the records hold: node and string sizes.
  size_t MemoryBytes() const;

 private:
  struct Entry {
    std::string share;
    bool seed = false;
    bool answered = false;  // answered at least once (OK true or false)
    std::optional<Clock::time_point> lastAccept;
    int64_t failuresInRow = 0;
    Clock::time_point streakStart{};
    Clock::duration answerTime{};  // smoothed time to answer
  };
  struct Evicted {
    Clock::time_point until;
    int64_t times = 0;
    Clock::time_point at;
  };

  HistoryRules rules_;
  std::map<std::string, Entry> records_;
  std::map<std::string, Evicted> evicted_;
};

}  // namespace quorvel::service
