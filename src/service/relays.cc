#include "service/relays.h"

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
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <variant>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "service/settings.h"

namespace quorvel::service {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

bool isUnicodeSpace(uint32_t cp) {
  switch (cp) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    size_t w;
    uint32_t cp = base::DecodeUTF8(s, 0, w);
    if (!isUnicodeSpace(cp)) break;
    s.remove_prefix(w);
  }
  while (!s.empty()) {
    // The last code point starts at most three continuation bytes back.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t w;
    uint32_t cp = base::DecodeUTF8(s, start, w);
    if (start + w != s.size() || !isUnicodeSpace(cp)) break;
    s.remove_suffix(w);
  }
  return s;
}

bool containsLowered(std::string_view s, std::string_view needle) {
  std::string lower(s);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c += 32;
  return lower.find(needle) != std::string::npos;
}

// True when the part after the scheme names a host, with at most a numeric
// port, and no user part.
bool hasHost(std::string_view rest) {
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos || close == 1) return false;
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') return false;
    host = authority.substr(1, close - 1);
    port = after.empty() ? after : after.substr(1);
    if (!after.empty() && port.empty()) return false;
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  if (host.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return port.empty() || std::stoul(std::string(port)) <= 65535;
}

}  // namespace

std::string normalizeURL(std::string_view u) {
  std::string_view s = trimSpace(u);
  size_t schemeLen;
  if (s.starts_with("wss://")) schemeLen = 6;
  else if (s.starts_with("ws://")) schemeLen = 5;
  else return "";
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  if (containsLowered(s, "localhost") || containsLowered(s, "127.0.0.1")) return "";
  // Pool URLs come from strangers' relay lists and end up in connections and
  // log lines: only plain, short, well-formed URLs are taken.
  if (s.size() > 255 || s.size() < schemeLen) return "";
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return "";
  if (!hasHost(s.substr(schemeLen))) return "";
  return std::string(s);
}

RelayPool::RelayPool(std::span<const std::string_view> seeds, int64_t max) : max_(max <= 0 ? 1000 : max) {
  for (auto seed : seeds) {
    std::string n = normalizeURL(seed);
    if (!n.empty()) relays_.insert(std::move(n));
  }
}

void RelayPool::Ingest(const nostr::Event& ev) {
  if (ev.Kind != 10002 || !ev.Tags) return;
  std::unique_lock lock(mu_);
  for (const auto& tag : *ev.Tags) {
    if (tag.size() < 2 || tag[0] != "r") continue;
    std::string url = normalizeURL(tag[1]);
    if (url.empty()) continue;
    if (tag.size() >= 3 && tag[2] == "read") continue;
    if (static_cast<int64_t>(relays_.size()) >= max_) return;
    relays_.insert(std::move(url));
  }
}

std::vector<std::string> RelayPool::URLs() const {
  std::shared_lock lock(mu_);
  return {relays_.begin(), relays_.end()};
}

int64_t RelayPool::Size() const {
  std::shared_lock lock(mu_);
  return static_cast<int64_t>(relays_.size());
}

std::shared_ptr<RelayPool> NewRelayPool(std::span<const std::string_view> seeds, int64_t max) {
  return std::make_shared<RelayPool>(seeds, max);
}

namespace {

// The last `capacity` note ids seen, oldest forgotten first.
class RecentIDs {
 public:
  explicit RecentIDs(size_t capacity) : capacity_(capacity) {}
  // True when `id` is new (and remembers it).
  bool Add(const std::string& id) {
    if (!set_.insert(id).second) return false;
    order_.push_back(id);
    if (order_.size() > capacity_) {
      set_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  size_t capacity_;
  std::unordered_set<std::string> set_;
  std::deque<std::string> order_;
};

std::string escaped(const base::Error& err) { return base::EscapeForLog(err.Text()); }

struct LoopState {
  explicit LoopState(std::chrono::nanoseconds first) : backoff(first), seen(kRecentNoteIDs) {}
  std::chrono::nanoseconds backoff;
  std::optional<std::chrono::steady_clock::time_point> lastPoolLog;
  RecentIDs seen;
};

// Notes from `since` on, and relay lists.
std::vector<nostr::Filter> watchFilters(int64_t since) {
  std::vector<nostr::Filter> filters(2);
  filters[0].Kinds = {1};
  filters[0].Since = since;
  filters[1].Kinds = {10002};
  return filters;
}

// Takes one event from the watch relay: relay lists grow the pool, fresh
// kind-1 notes that pass the filters are offered to the workers.
void takeEvent(const nostr::Client::EventPtr& ev, LoopState& st, WorkQueue& work, RelayPool& pool,
               int64_t minContent, bool verbose, const WatchOptions& opt) {
  if (ev->Kind == 10002) {
    pool.Ingest(*ev);
    auto now = opt.now();
    if (!st.lastPoolLog || now - *st.lastPoolLog > opt.poolLogInterval) {
      base::Logf("relay pool: %d relays discovered", pool.Size());
      st.lastPoolLog = now;
    }
    return;
  }
  // Only text notes are judged: a profile or an article is no note.
  if (ev->Kind != 1) return;
  if (ev->Content.find(projectLink) != std::string::npos) return;
  if (static_cast<int64_t>(ev->Content.size()) < minContent) return;
  if (!st.seen.Add(ev->ID)) return;
  if (!work.TryPush(ev) && verbose) base::Logf("backpressure: dropping %s", std::string_view(ev->ID).substr(0, 12));
}

asio::awaitable<void> watchCycles(const base::RunSignal& signal, std::string url, WorkQueue& work, RelayPool& pool,
                                  int64_t minContent, bool verbose, WatchOptions opt) {
  auto ex = co_await asio::this_coro::executor;
  const auto tuple = asio::as_tuple(asio::use_awaitable);
  LoopState st(opt.firstBackoff);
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

    // Notes from now on only: a relay replays its stored notes on every
    // subscription, and those were judged (or skipped) on an earlier one.
    // Arguments are built first: g++ 12 mishandles temporaries made inside a
    // co_await expression.
    std::string subID = "quorvel";
    auto filters = watchFilters(opt.unixNow());
    auto sub = co_await client->Subscribe(signal, subID, filters);
    if (!sub) {
      base::Logf("subscribe %s: %v", url, escaped(sub.error()));
      co_await client->Disconnect();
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

    for (;;) {
      // Take whatever is already queued before waiting.
      while (client->Events.try_receive([&](error_code, nostr::Client::EventPtr ev) {
        if (ev) takeEvent(ev, st, work, pool, minContent, verbose, opt);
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
      if (!ec && ev) takeEvent(ev, st, work, pool, minContent, verbose, opt);
    }
    co_await client->Disconnect();
    base::Logf("reconnecting to %s in %v", url, base::FormatDuration(opt.reconnectDelay));
    if (!co_await opt.wait(signal, opt.reconnectDelay)) co_return;
    st.backoff = opt.firstBackoff;
  }
}

}  // namespace

void watchLoop(const base::RunSignal& signal, const std::string& url, WorkQueue& work, RelayPool& pool,
               int64_t minContent, bool verbose, WatchOptions options) {
  if (!options.wait) options.wait = nostr::SleepFor;
  if (!options.now) options.now = [] { return std::chrono::steady_clock::now(); };
  if (!options.unixNow) {
    options.unixNow = [] {
      return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  asio::io_context io(1);
  asio::co_spawn(io, watchCycles(signal, url, work, pool, minContent, verbose, std::move(options)), asio::detached);
  // Runs until the loop and every task it started (the last listen task) end.
  io.run();
}

}  // namespace quorvel::service
