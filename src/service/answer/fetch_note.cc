#include "service/answer/fetch_note.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "net/sleep.h"

namespace quorvel::service {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// How often a relay's reader and the fetch look again: a relay's "EOSE"
// wakes no one, so the readers poll their queue and the record.
constexpr auto kPoll = std::chrono::milliseconds(20);

// What the relays' tasks share with the fetch. Shared-owned: a task may
// still end after the fetch has returned.
struct FetchState {
  std::string noteID, asker;
  base::RunSignal signal;  // fired when the fetch ends, or its caller's fires
  base::RunSignal::Registration link;
  int outstanding = 0;
  std::shared_ptr<const nostr::Event> note;
  std::shared_ptr<const nostr::Event> askerList;
};

void take(FetchState& st, const nostr::Client::EventPtr& ev) {
  if (ev->ID == st.noteID) {
    // The client verified it; the id is checked against the one asked for,
    // since a relay may send anything under any subscription.
    if (!st.note && nostr::Valid(*ev)) st.note = ev;
    return;
  }
  if (ev->Kind == 10002 && ev->Pubkey == st.asker && (!st.askerList || ev->CreatedAt > st.askerList->CreatedAt)) {
    st.askerList = ev;
  }
}

asio::awaitable<void> askRelay(std::shared_ptr<FetchState> st, std::string url, nostr::ClientOptions opt) {
  struct Done {
    FetchState& st;
    ~Done() { --st.outstanding; }
  } done{*st};
  auto connected = co_await nostr::Connect(st->signal, url, opt);
  if (!connected) co_return;
  auto client = *connected;
  std::vector<nostr::Filter> filters(2);
  filters[0].IDs = {st->noteID};
  filters[1].Kinds = {10002};
  filters[1].Authors = {st->asker};
  filters[1].Limit = 1;
  std::string subID = "ask";
  if (auto sub = co_await client->Subscribe(st->signal, subID, filters); !sub) {
    co_await client->Disconnect();
    co_return;
  }
  auto ended = std::make_shared<bool>(false);
  // The executor is fetched first: g++ 12 mishandles a co_await inside the
  // arguments of a call (the listen task never ran).
  auto ex = co_await asio::this_coro::executor;
  asio::co_spawn(
      ex,
      [client, ended, st]() -> asio::awaitable<void> {
        co_await client->Listen(st->signal);
        *ended = true;
      },
      asio::detached);
  for (;;) {
    while (client->Events.try_receive([&](error_code, nostr::Client::EventPtr ev) {
      if (ev) take(*st, ev);
    })) {
    }
    if (*ended || client->EndOfStoredEvents(subID) || st->signal.Fired()) break;
    if (!co_await net::SleepFor(st->signal, kPoll)) break;
  }
  co_await client->Disconnect();
}

// The write relays of a relay list: "r" tags without a marker or marked
// "write".
std::vector<std::string> writeRelays(const nostr::Event& list) {
  std::vector<std::string> out;
  if (!list.Tags) return out;
  for (const auto& tag : *list.Tags) {
    if (tag.size() < 2 || tag[0] != "r") continue;
    if (tag.size() >= 3 && tag[2] != "write") continue;
    out.push_back(tag[1]);
  }
  return out;
}

}  // namespace

asio::awaitable<Fetched> FetchNote(const base::RunSignal& signal, std::vector<FetchSource> sources,
                                   std::string noteID, std::string asker, FetchOptions options) {
  auto ex = co_await asio::this_coro::executor;
  auto st = std::make_shared<FetchState>();
  st->noteID = std::move(noteID);
  st->asker = std::move(asker);
  st->link = signal.OnFire([st = st.get()] { st->signal.Fire(); });
  for (auto& source : sources) {
    nostr::ClientOptions opt = options.client;
    if (!source.operatorsOwn) opt.addressRule = options.rule;
    ++st->outstanding;
    asio::co_spawn(ex, askRelay(st, std::move(source.url), std::move(opt)), asio::detached);
  }
  const auto deadline = std::chrono::steady_clock::now() + options.limit;
  while (st->outstanding > 0 && std::chrono::steady_clock::now() < deadline) {
    if (!co_await net::SleepFor(st->signal, kPoll)) break;
  }
  // The relays still reading end at once.
  st->link.reset();
  st->signal.Fire();
  Fetched out;
  out.note = st->note;
  if (st->askerList) out.askerRelays = writeRelays(*st->askerList);
  co_return out;
}

}  // namespace quorvel::service
