#include "train/harvest.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "net/address_rule.h"
#include "net/coro.h"
#include "net/relay_url.h"
#include "nostr/client.h"
#include "train/harvest_file.h"
#include "train/harvest_run.h"
#include "train/harvest_time.h"

namespace quorvel::train {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// How often a wait for the next event looks at what the client records
// without waking anyone: the end of stored events and notices.
constexpr auto kPoke = std::chrono::milliseconds(20);

struct ListenEnd {
  bool ended = false;
  std::string error;
};

asio::awaitable<void> listen(std::shared_ptr<nostr::Client> client, std::shared_ptr<ListenEnd> end,
                             const base::RunSignal& stop) {
  auto err = co_await client->Listen(stop);
  end->error = err.Text();
  end->ended = true;
  client->Events.cancel();  // wakes a waiting receive; queued events stay
}

asio::awaitable<void> harvestRelay(HarvestRun& run, HarvestRelay& rr) {
  RelayCursor& cur = run.state.relays[rr.url];
  rr.report->reached = cur.until;
  if (cur.done) {
    rr.report->complete = true;
    co_return;
  }
  const auto tuple = net::kTupleAwaitable;
  auto ex = co_await asio::this_coro::executor;
  nostr::ClientOptions options;
  options.handshakeTimeout = run.opt.requestTimeout;
  if (!run.opt.allowPrivateRelays) options.addressRule = net::PublicAddress;
  auto connected = co_await nostr::Connect(run.stop, rr.url, options);
  if (!connected) {
    if (!run.stop.Fired()) FailRelay(rr, connected.error().Text());
    co_return;
  }
  auto client = *connected;
  auto listenEnd = std::make_shared<ListenEnd>();
  asio::co_spawn(ex, listen(client, listenEnd, run.stop), asio::detached);

  std::string lastNotice;
  for (int64_t n = 1; !run.stop.Fired(); ++n) {
    const std::string subID = base::Format("harvest-%d", n);
    const int64_t pageUntil = cur.until;
    std::vector<nostr::Filter> filters(1);
    filters[0].Kinds = {1};
    filters[0].Since = run.state.since;
    filters[0].Until = pageUntil;
    filters[0].Limit = run.opt.pageSize;
    auto sub = co_await client->Subscribe(run.stop, subID, filters);
    if (!sub) {
      if (!run.stop.Fired()) FailRelay(rr, "subscribe: " + sub.error().Text());
      break;
    }

    // Read the page until its end, the relay's silence, or the stop.
    HarvestPage page;
    std::string failure;
    auto deadline = Clock::now() + run.opt.requestTimeout;
    auto take = [&](const nostr::Client::EventPtr& ev) {
      if (!ev) return;
      TakeNote(run, rr, page, *ev, pageUntil);
      deadline = Clock::now() + run.opt.requestTimeout;
    };
    for (;;) {
      while (client->Events.try_receive([&](error_code, nostr::Client::EventPtr ev) { take(ev); })) {
      }
      while (client->Notices.try_receive([&](error_code, std::string text) {
        base::Logf("notice from %s: %s", rr.url, base::EscapeForLog(text));
        lastNotice = std::move(text);
        // A notice in place of any note is how many relays refuse a request.
        if (page.events == 0) deadline = std::min(deadline, Clock::now() + run.opt.noticeGrace);
      })) {
      }
      if (run.stop.Fired() || client->EndOfStoredEvents(subID)) break;
      if (listenEnd->ended) {
        failure = listenEnd->error;
        break;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        failure = page.events == 0 && !lastNotice.empty()
                      ? "refused the request: " + lastNotice
                      : "no end of stored events within " + base::FormatDuration(run.opt.requestTimeout);
        break;
      }
      // The client wakes nobody for the end of stored events or a notice,
      // so a short timer wakes this wait to look (a spurious wake is harmless).
      asio::steady_timer poke(ex);
      poke.expires_after(std::min<Clock::duration>(kPoke, deadline - now));
      poke.async_wait([client](error_code ec) {
        if (!ec) client->Events.cancel();
      });
      auto [ec, ev] = co_await client->Events.async_receive(tuple);
      poke.cancel();
      if (!ec) take(ev);
    }
    if (!failure.empty()) {
      if (!run.stop.Fired()) FailRelay(rr, failure);
      break;
    }
    // A page cut short moves nothing: it is asked for again next time.
    if (run.stop.Fired()) break;
    ++rr.report->pages;
    rr.report->answered = true;
    (void)co_await client->Unsubscribe(run.stop, subID);

    if (page.fresh > 0) {
      // Inclusive: notes of the oldest second that did not fit come next.
      cur.until = page.oldest;
    } else if (page.events > 0 && page.events == page.atUntil) {
      // Nothing new, all of the page's own second: go on with the second
      // before. When that second filled a whole page, the rest of it cannot
      // be reached by time and is lost.
      if (page.events >= run.opt.pageSize) {
        base::Logf("harvest %s: more notes at %s than one page; the rest of that second is skipped", rr.url,
                   FormatUnixUTC(pageUntil));
      }
      cur.until = pageUntil - 1;
    } else {
      cur.done = true;
    }
    if (cur.until < run.state.since) cur.done = true;
    rr.report->reached = cur.until;
    rr.report->complete = cur.done;
    Checkpoint(run);
    ShowStage(run);
    if (cur.done) break;
  }
  co_await client->Disconnect();
}

asio::awaitable<void> relayTask(HarvestRun& run, HarvestRelay& rr) {
  co_await harvestRelay(run, rr);
  if (--run.active == 0 && run.allRelaysDone) run.allRelaysDone();
}

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

base::Result<HarvestReport> Harvest(const base::RunSignal& signal, const std::string& path,
                                    const HarvestOptions& opt, Progress* progress) {
  if (opt.pageSize < 1 || opt.pageSize > kMaxHarvestPage) {
    return base::Fail(base::Error::New(base::Format("page size must be 1 to %d", kMaxHarvestPage)));
  }
  const std::string statePath = HarvestStatePath(path);
  auto loaded = LoadHarvestState(statePath);
  if (!loaded) return base::Fail(loaded.error());
  HarvestState state;
  if (*loaded) {
    state = **loaded;
    if ((opt.since && *opt.since != state.since) || (opt.until && *opt.until != state.until)) {
      return base::Fail(base::Error::New(
          base::Format("%s holds the harvest of %s to %s: give that window (or none) to go on, or use a new file", path,
                       FormatUnixUTC(state.since), FormatUnixUTC(state.until))));
    }
  } else {
    state.since = opt.since.value_or(0);
    state.until = opt.until.value_or(unixNow());
  }
  if (state.since > state.until) return base::Fail(base::Error::New("--since is after --until"));
  // A file with a state beside it is this command's own: a torn last record
  // (a crash during a write) is cut off.
  auto out = CorpusAppender::Open(path, loaded->has_value());
  if (!out) return base::Fail(out.error());

  HarvestReport report;
  report.since = state.since;
  report.until = state.until;
  std::vector<HarvestRelay> runs = PrepareRelays(opt, state, report);
  if (auto saved = SaveHarvestState(statePath, state); !saved) return base::Fail(saved.error());
  if (progress) progress->Add(out->Notes(), out->Bytes());

  HarvestRun run(opt, *out, state, statePath, report, progress);
  run.relays = &runs;
  if (out->Notes() >= opt.maxNotes) run.Stop("--max-notes reached");
  asio::io_context io(1);
  {
    // Interrupts reach the relays through the run's own stop, on the loop's thread.
    auto interrupt = signal.OnFire([&io, &run] { asio::post(io, [&run] { run.Stop("interrupted"); }); });
    auto clock = std::make_unique<asio::steady_timer>(io, opt.maxTime);
    clock->async_wait([&run](error_code ec) {
      if (!ec) run.Stop("--max-time reached");
    });
    run.allRelaysDone = [&clock] { clock->cancel(); };
    run.active = static_cast<int>(runs.size());
    if (runs.empty()) clock->cancel();
    for (HarvestRelay& rr : runs) asio::co_spawn(io, relayTask(run, rr), asio::detached);
    ShowStage(run);
    io.run();
    run.allRelaysDone = nullptr;
    clock.reset();  // the timer goes before its io_context
  }
  if (run.fileError) return base::Fail(*run.fileError);
  report.totalNotes = out->Notes();
  report.totalBytes = out->Bytes();
  return report;
}

}  // namespace quorvel::train
