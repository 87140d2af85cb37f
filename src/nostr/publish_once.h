// Publish-only connections: one event to one relay and its answer, and
// nothing else.
//
// A verdict goes to every relay of a pool that strangers fill, so these
// connections are many at once and their peers may be hostile. They are a
// kind of their own, lighter than the relay client's: no queues (a NOTICE is
// read and dropped), only the first "OK" for the published event is kept,
// a message's first bytes are looked at before anything is parsed (only a
// short "OK" naming the event is), at most a small number of bytes is read in
// all, from the first byte of the upgrade answer on and control frames
// included (an answer is short: 64 KiB by default), and no buffer or parser keeps
// the size of the largest message it saw. A relay that sends more, or a
// message larger than that, fails the publication at once, and a failed
// connection is dropped without a closing handshake.
//
// Thread safety: runs on the calling coroutine's executor, which must run its
// handlers one at a time. The signal may be fired from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/answer_budget.h"
#include "net/tls_context.h"
#include "nostr/connection_options.h"

namespace quorvel::nostr {

struct PublishOnceOptions : ConnectionOptions {
  // When not zero, the name lookup's own limit; handshakeTimeout then
  // counts from its answer.
  std::chrono::nanoseconds lookupTimeout = std::chrono::nanoseconds::zero();
  // The most bytes read from the relay in all: the upgrade answer, control
  // frames and messages.
  size_t maxRead = net::kMaxAnswerBytes;
  // The most control frames (pings, pongs, close) read within 10 seconds;
  // the next one fails the publication ("relay sent over <n> control frames
  // in 10s"). Zero: only the byte budget bounds them.
  size_t maxControlFrames = 16;
  // Whose share of the pool's name lookups this relay's lookup uses, and
  // whether it goes first (the relay answered before); net/lookup_pool.h.
  std::string lookupShare;
  bool lookupFirst = false;
};

struct PublishOnceResult {
  enum class Outcome { Accepted, Rejected, Failed };
  Outcome outcome = Outcome::Failed;
  // The relay's "OK" message, or why the publication failed.
  std::string detail;
};

// Connects to `url`, sends `message` (an ["EVENT",<event>] text whose event
// id is `eventID`) and reads until the first "OK" for that id: true accepted,
// false rejected. Anything else (connect or write failure, the relay closing,
// too many bytes, `signal`) fails. `report` is called once, as soon as the
// outcome is known; the connection is then closed (within the close limit)
// before the coroutine returns. Every argument is borrowed until then (the
// many publications in flight at once share one message and one set of
// options).
boost::asio::awaitable<void> PublishOnce(const base::RunSignal& signal, std::string_view url,
                                         const std::string& message, std::string_view eventID,
                                         const PublishOnceOptions& options,
                                         const std::function<void(const PublishOnceResult&)>& report);

// What one message read on a publish-only connection means for the event
// `eventID`: an "OK" for it (accepted or not), or nothing. The text is
// looked at before it is parsed; only short "OK" messages naming the event are.
std::optional<PublishOnceResult> AnswerFor(std::string_view message, std::string_view eventID);

}  // namespace quorvel::nostr
