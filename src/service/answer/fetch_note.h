// Fetches the note a request asks about, and the asker's relay list, from a
// set of relays at once: each relay gets its own connection and one
// subscription ({ids:[note]} and the asker's newest kind 10002), read until it
// has sent its stored events ("EOSE"), failed, or the fetch's limit (10 s)
// has passed. The note is kept only when its id is the one asked for and its
// id and signature verify.
//
// Thread safety: runs on the calling coroutine's executor, which must run
// its handlers one at a time; the signal may fire from any thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/run_signal.h"
#include "net/address_rule.h"
#include "nostr/client.h"
#include "nostr/event.h"

namespace quorvel::service {

struct FetchSource {
  std::string url;
  // The operator's own relays (the watch relays) are dialled whatever their
  // address; relays a stranger named follow `rule`.
  bool operatorsOwn = false;
};

struct FetchOptions {
  std::chrono::nanoseconds limit = std::chrono::seconds(10);
  net::AddressRule rule;  // for relays others named; empty: any address
  nostr::ClientOptions client;
};

struct Fetched {
  std::shared_ptr<const nostr::Event> note;  // null: no relay had it in time
  // The asker's write relays, from their newest relay list found.
  std::vector<std::string> askerRelays;
};

boost::asio::awaitable<Fetched> FetchNote(const base::RunSignal& signal, std::vector<FetchSource> sources,
                                          std::string noteID, std::string asker, FetchOptions options);

}  // namespace quorvel::service
