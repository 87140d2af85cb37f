#include "service/watch/watch_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cassert>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "detect/verdict_text.h"
#include "net/coro.h"
#include "net/sleep.h"
#include "service/settings.h"

namespace quorvel::service {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string escaped(const base::Error& err) { return base::EscapeForLog(err.Text()); }

// What the relays' connections share: the note ids seen and the pool-log
// throttle.
struct SharedState {
  std::shared_ptr<SeenNotes> seen;
  std::optional<std::chrono::steady_clock::time_point> lastPoolLog;
};

// One relay's connection state.
struct LoopState {
  LoopState(std::chrono::nanoseconds first, size_t relay, SharedState& shared)
      : backoff(first), relay(relay), shared(shared) {}
  std::chrono::nanoseconds backoff;
  const size_t relay;  // its number in the watch list
  SharedState& shared;
  // Where the next subscription starts, per kind. Notes start at the first
  // connection's time; relay lists are fetched whole once, then only newer.
  std::optional<int64_t> notesSince, listsSince;
  // The newest creation times delivered on the current connection, capped at
  // the local clock so that an event dated in the future cannot push the next
  // subscription past notes still to come.
  std::optional<int64_t> newestNote, newestList;
  bool delivered = false;  // the current connection delivered a note not seen before
  // The opt-outs' version whose authors the current connection follows.
  std::optional<uint64_t> followedOptOuts;
};

// Notes and relay lists, each from its own starting time; with the
// operator's key, mute lists naming it (fetched like relay lists) and, when
// answering, notes tagging it (from the notes' time).
std::vector<nostr::Filter> watchFilters(const LoopState& st, const WatchOptions& opt) {
  std::vector<nostr::Filter> filters(2);
  filters[0].Kinds = {1};
  filters[0].Since = st.notesSince;
  filters[1].Kinds = {10002};
  filters[1].Since = st.listsSince;
  if (opt.operatorKey.empty()) return filters;
  nostr::Filter mutes;
  mutes.Kinds = {10000};
  mutes.Tags["p"] = {opt.operatorKey};
  mutes.Since = st.listsSince;
  filters.push_back(std::move(mutes));
  if (opt.mentions) {
    nostr::Filter mentions;
    mentions.Kinds = {1};
    mentions.Tags["p"] = {opt.operatorKey};
    mentions.Since = st.notesSince;
    filters.push_back(std::move(mentions));
  }
  return filters;
}

// True when the note tags `key` with a "p" tag.
bool tagsKey(const nostr::Event& ev, std::string_view key) {
  if (key.empty() || !ev.Tags) return false;
  for (const auto& tag : *ev.Tags) {
    if (tag.size() >= 2 && tag[0] == "p" && tag[1] == key) return true;
  }
  return false;
}

// After a connection: the next subscription starts a little before the newest
// event this one delivered, so whatever was posted while the loop reconnects
// still arrives; the id memory keeps a note that comes twice from being
// judged twice. Relay lists older than the subscription were delivered with
// it; after the first connection only newer ones are asked for. All of this
// holds only when the relay finished sending its stored events ("EOSE"):
// they come newest first, so a connection lost in the middle has delivered
// the newest but not the older ones, and the next subscription asks again
// from where this one started.
void advanceSince(LoopState& st, int64_t subscribedAt, bool storedEventsEnded) {
  auto later = [](std::optional<int64_t>& since, std::optional<int64_t> candidate) {
    if (candidate && (!since || *candidate > *since)) since = candidate;
  };
  if (!storedEventsEnded) {
    st.newestNote.reset();
    st.newestList.reset();
    return;
  }
  if (st.newestNote) later(st.notesSince, *st.newestNote - kSinceSlackSeconds);
  later(st.listsSince, subscribedAt - kSinceSlackSeconds);
  if (st.newestList) later(st.listsSince, *st.newestList - kSinceSlackSeconds);
  st.newestNote.reset();
  st.newestList.reset();
}

// What the workers and publication read of a note. A note's tag list can
// decode to ten times its wire size, and a full queue of them would hold
// hundreds of megabytes for nothing.
std::shared_ptr<const nostr::Event> forWork(const nostr::Event& ev) {
  auto slim = std::make_shared<nostr::Event>();
  slim->ID = ev.ID;
  slim->Pubkey = ev.Pubkey;
  slim->CreatedAt = ev.CreatedAt;
  slim->Kind = ev.Kind;
  slim->Content = ev.Content;
  return slim;
}

// Takes a mute list into the opt-outs and says what changed.
void takeMuteList(const nostr::Event& list, OptOuts& optOuts, ServiceCounters* counters) {
  const std::string_view author = std::string_view(list.Pubkey).substr(0, 12);
  switch (optOuts.Take(list)) {
    case OptOuts::Change::None:
      return;
    case OptOuts::Change::OptedOut:
      base::Logf("opt-out: %s muted the operator (%d authors opted out)", author, optOuts.Size());
      break;
    case OptOuts::Change::OptedIn:
      base::Logf("opt-out ended: %s no longer mutes the operator (%d authors opted out)", author, optOuts.Size());
      break;
    case OptOuts::Change::Refused:
      base::Logf("opt-out: %s refused: %d authors remembered already", author, kMaxOptOutAuthors);
      return;
  }
  if (counters) counters->optedOutAuthors.Set(static_cast<int64_t>(optOuts.Size()));
}

// Takes one event from a watch relay: relay lists grow the pool, mute lists
// go to their keeper, fresh kind-1 notes that pass the filters are offered
// to the workers (and those tagging the operator to the answerer).
void takeEvent(const nostr::Client::EventPtr& ev, LoopState& st, const std::string& url, WorkQueue& work,
               RelayPool& pool, int64_t minContent, bool verbose, const WatchOptions& opt) {
  auto newest = [&](std::optional<int64_t>& slot) {
    int64_t t = std::min(ev->CreatedAt, opt.unixNow());
    if (!slot || t > *slot) slot = t;
  };
  if (ev->Kind == 10002) {
    newest(st.newestList);
    auto outcome = pool.Ingest(*ev);
    if (opt.counters) {
      ServiceCounters& c = *opt.counters;
      c.refusedAddress.Add(outcome.badAddress);
      c.refusedListShare.Add(outcome.overList);
      c.refusedAuthorShare.Add(outcome.overAuthor);
      c.refusedHostShare.Add(outcome.overHost);
      c.refusedPoolFull.Add(outcome.poolFull);
    }
    if (auto line = ingestLogLine(*ev, outcome, pool.Rules()); !line.empty()) base::LogLine(line);
    auto now = opt.now();
    auto& lastPoolLog = st.shared.lastPoolLog;
    if (!lastPoolLog || now - *lastPoolLog > opt.poolLogInterval) {
      base::Logf("relay pool: %d relays discovered", pool.Size());
      lastPoolLog = now;
    }
    return;
  }
  if (ev->Kind == 10000) {
    newest(st.newestList);
    if (opt.optOuts) takeMuteList(*ev, *opt.optOuts, opt.counters);
    return;
  }
  // Only text notes are judged: a profile or an article is no note.
  if (ev->Kind != 1) return;
  // Counting costs nothing measurable; a service without counters counts
  // into a scratch set.
  static ServiceCounters unused;
  ServiceCounters& c = opt.counters ? *opt.counters : unused;
  c.notesReceived.Add();
  c.notesByRelay.Add(st.relay);
  newest(st.newestNote);
  // Only a note this relay did not deliver before proves the connection
  // useful: a relay that replays one stored note and drops would otherwise
  // reset the backoff on every connection and be redialled every second for
  // ever.
  const SeenNotes::Sighting sighting = st.shared.seen->Add(ev->ID, st.relay);
  if (sighting.newFromRelay) st.delivered = true;
  if (!sighting.first) {
    c.skippedDuplicate.Add();
    return;
  }
  // A request is answered whatever its length; the note itself is judged
  // like any other.
  if (opt.onMention && tagsKey(*ev, opt.operatorKey)) opt.onMention(ev, url);
  if (opt.optOuts && opt.optOuts->Contains(ev->Pubkey)) {
    c.skippedOptedOut.Add();
    if (verbose) base::Logf("opted out: skipping %s", std::string_view(ev->ID).substr(0, 12));
    return;
  }
  if (ev->Content.find(detect::kProjectLink) != std::string::npos) {
    c.skippedOwnLink.Add();
    return;
  }
  if (static_cast<int64_t>(ev->Content.size()) < minContent) {
    c.skippedTooShort.Add();
    return;
  }
  if (!work.TryPush(forWork(*ev))) {
    c.droppedQueueFull.Add();
    if (verbose) base::Logf("backpressure: dropping %s", std::string_view(ev->ID).substr(0, 12));
  }
}

asio::awaitable<void> watchCycles(const base::RunSignal& signal, std::string url, size_t relay, SharedState& shared,
                                  WorkQueue& work, RelayPool& pool, int64_t minContent, bool verbose,
                                  const WatchOptions& opt) {
  auto ex = co_await asio::this_coro::executor;
  const auto tuple = net::kTupleAwaitable;
  LoopState st(opt.firstBackoff, relay, shared);
  auto grow = [&] { st.backoff = std::min(st.backoff * 2, opt.maxBackoff); };

  while (!signal.Fired()) {
    auto connected = co_await nostr::Connect(signal, url, opt.client);
    if (!connected) {
      base::Logf("connect %s: %v (retry in %v)", url, escaped(connected.error()), base::FormatDuration(st.backoff));
      if (!co_await opt.wait(signal, st.backoff)) co_return;
      grow();
      continue;
    }
    auto client = *connected;
    base::Logf("connected to %s", url);
    if (opt.counters) opt.counters->watchConnected.Add(1);
    const auto connectedAt = opt.now();
    st.delivered = false;

    // Notes from the first connection's time on: a relay replays its stored
    // notes on every subscription, and older ones are no news.
    // Arguments are built first: g++ 12 mishandles temporaries made inside a
    // co_await expression.
    const int64_t subscribedAt = opt.unixNow();
    if (!st.notesSince) st.notesSince = subscribedAt;
    std::string subID = "quorvel";
    auto filters = watchFilters(st, opt);
    auto sub = co_await client->Subscribe(signal, subID, filters);
    if (!sub) {
      base::Logf("subscribe %s: %v", url, escaped(sub.error()));
      co_await client->Disconnect();
      if (opt.counters) opt.counters->watchConnected.Add(-1);
      // A relay that takes connections but not subscriptions gets the same
      // growing delay as one that refuses connections, not a tight loop.
      if (!co_await opt.wait(signal, st.backoff)) co_return;
      grow();
      continue;
    }

    // The listen task records the error that ended its reading, then wakes a
    // loop that waits for events. The loop looks at the record before every
    // wait, and both run on this one thread, so no wake-up is ever lost (a
    // race of two queue receives could swallow one).
    struct ListenEnd {
      bool ended = false;
      std::string error;
    };
    auto listenEnd = std::make_shared<ListenEnd>();
    asio::co_spawn(
        ex,
        [client, listenEnd, &signal]() -> asio::awaitable<void> {
          auto err = co_await client->Listen(signal);
          listenEnd->error = err.Text();
          listenEnd->ended = true;
          client->Events.cancel();  // wakes a waiting receive; queued events stay
        },
        asio::detached);

    st.followedOptOuts.reset();
    for (;;) {
      // Follow the lists of the authors opted out, renewed when they change.
      if (opt.optOuts && st.followedOptOuts != opt.optOuts->Version()) {
        st.followedOptOuts = opt.optOuts->Version();
        if (auto authors = opt.optOuts->Authors(kFollowedOptOuts); !authors.empty()) {
          std::vector<nostr::Filter> follow(1);
          follow[0].Kinds = {10000};
          follow[0].Authors = std::move(authors);
          std::string followID = "quorvel-optouts";
          if (auto sent = co_await client->Subscribe(signal, followID, follow); !sent) {
            base::Logf("subscribe %s: %v", url, escaped(sent.error()));
          }
        }
      }
      // Take whatever is already queued before waiting.
      while (client->Events.try_receive([&](error_code, nostr::Client::EventPtr ev) {
        if (ev) takeEvent(ev, st, url, work, pool, minContent, verbose, opt);
      })) {
      }
      if (listenEnd->ended) {
        base::Logf("disconnected from %s: %v", url, base::EscapeForLog(listenEnd->error));
        break;
      }
      if (signal.Fired()) {
        co_await client->Disconnect();
        break;
      }
      // The signal ends Listen too (it closes the connection), which wakes this.
      auto [ec, ev] = co_await client->Events.async_receive(tuple);
      if (!ec && ev) takeEvent(ev, st, url, work, pool, minContent, verbose, opt);
    }
    co_await client->Disconnect();
    if (opt.counters) opt.counters->watchConnected.Add(-1);
    advanceSince(st, subscribedAt, client->EndOfStoredEvents(subID));
    // Only a connection that proved useful resets the delay: one that lasted,
    // or one that delivered something. A relay that completes the handshake
    // and then closes, resets or refuses the subscription is retried like an
    // unreachable one.
    const bool useful = st.delivered || opt.now() - connectedAt >= opt.stableConnection;
    const auto delay = useful ? opt.reconnectDelay : st.backoff;
    base::Logf("reconnecting to %s in %v", url, base::FormatDuration(delay));
    if (!co_await opt.wait(signal, delay)) co_return;
    if (useful) st.backoff = opt.firstBackoff;
    else grow();
  }
}

}  // namespace

void watchLoop(const base::RunSignal& signal, const std::string& url, WorkQueue& work, RelayPool& pool,
               int64_t minContent, bool verbose, WatchOptions options) {
  watchLoop(signal, std::vector<std::string>{url}, work, pool, minContent, verbose, std::move(options));
}

void watchLoop(const base::RunSignal& signal, const std::vector<std::string>& urls, WorkQueue& work,
               RelayPool& pool, int64_t minContent, bool verbose, WatchOptions options) {
  assert(urls.size() <= kMaxWatchRelays);
  if (!options.wait) options.wait = net::SleepFor;
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  if (!options.unixNow) {
    options.unixNow = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  SharedState shared;
  shared.seen = options.seen ? options.seen : std::make_shared<SeenNotes>(kRecentNoteIDs);
  asio::io_context io(1);
  for (size_t i = 0; i < urls.size(); ++i) {
    asio::co_spawn(io, watchCycles(signal, urls[i], i, shared, work, pool, minContent, verbose, options),
                   asio::detached);
  }
  // Runs until the loop and every task it started (the last listen task) end.
  io.run();
}

}  // namespace quorvel::service
