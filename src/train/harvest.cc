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
#include "train/harvest_time.h"

namespace quorvel::train {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// How often a wait for the next event looks at what the client records
// without waking anyone: the end of stored events and notices.
constexpr auto kPoke = std::chrono::milliseconds(20);

struct RelayRun {
  RelayReport* report = nullptr;
  std::string url;                       // normalised
  std::unordered_set<std::string> seen;  // event ids this relay sent in this run
};

// Everything the relay tasks share. They all run on one thread, and the
// whole run ends (io_context::run returns) before Harvest's frame goes.
struct Run {
  Run(const HarvestOptions& o, CorpusAppender& c, HarvestState& s, std::string sp, HarvestReport& r, Progress* p)
      : opt(o), out(c), state(s), statePath(std::move(sp)), report(r), progress(p) {}

  const HarvestOptions& opt;
  CorpusAppender& out;
  HarvestState& state;
  const std::string statePath;
  HarvestReport& report;
  Progress* progress;
  // Fired by the run signal, a limit, or a file error: every relay stops.
  base::RunSignal stop;
  std::unordered_set<std::string> ids;  // event ids of every relay in this run
  std::optional<base::Error> fileError;
  int active = 0;
  const std::vector<RelayRun>* relays = nullptr;  // those of this run
  std::unique_ptr<asio::steady_timer> clock;  // the time limit

  void Stop(std::string reason) {
    if (stop.Fired()) return;
    report.stopReason = std::move(reason);
    stop.Fire();
  }
};

struct Page {
  int64_t events = 0;   // notes of the window at or before the page's until
  int64_t fresh = 0;    // of them, ids this relay had not sent before
  int64_t atUntil = 0;  // of them, of the page's until itself
  int64_t oldest = std::numeric_limits<int64_t>::max();
};

void fail(RelayRun& rr, std::string error) {
  base::Logf("harvest %s: %s", rr.url, base::EscapeForLog(error));
  rr.report->error = std::move(error);
}

// One note from a relay, on a page whose until is `pageUntil`.
void takeNote(Run& run, RelayRun& rr, Page& page, const nostr::Event& ev, int64_t pageUntil) {
  if (ev.Kind != 1 || ev.CreatedAt < run.state.since || ev.CreatedAt > run.state.until) {
    ++run.report.outside;
    return;
  }
  const bool ofPage = ev.CreatedAt <= pageUntil;
  if (ofPage) {
    ++page.events;
    page.oldest = std::min(page.oldest, ev.CreatedAt);
    if (ev.CreatedAt == pageUntil) ++page.atUntil;
  }
  // Pages overlap by one second: a note sent again is paging, not a duplicate.
  if (!rr.seen.insert(ev.ID).second) return;
  if (ofPage) ++page.fresh;
  if (!run.ids.insert(ev.ID).second) {
    ++run.report.duplicates;
    return;
  }
  std::optional<std::string> text = CorpusText(ev.Content);
  if (!text) {
    ++(HasSeparatorLine(ev.Content) ? run.report.separators : run.report.blank);
    return;
  }
  if (run.out.Contains(*text)) {
    ++run.report.duplicates;
    return;
  }
  if (run.stop.Fired()) return;
  if (run.out.Notes() >= run.opt.maxNotes) return run.Stop("--max-notes reached");
  const int64_t bytes = CorpusAppender::RecordBytes(*text);
  if (run.out.Bytes() + bytes > run.opt.maxBytes) return run.Stop("--max-bytes reached");
  if (auto w = run.out.Append(*text); !w) {
    run.fileError = w.error();
    return run.Stop("write failed");
  }
  ++rr.report->notes;
  ++run.report.added;
  run.report.addedBytes += bytes;
  if (run.progress) run.progress->Add(1, bytes);
  if (run.out.Notes() >= run.opt.maxNotes) run.Stop("--max-notes reached");
}

// Makes the progress of a page permanent: the notes first, then the state
// that vouches for them.
void checkpoint(Run& run) {
  if (run.fileError) return;
  auto synced = run.out.Sync();
  if (synced) synced = SaveHarvestState(run.statePath, run.state);
  if (!synced) {
    run.fileError = synced.error();
    run.Stop("write failed");
  }
}

void showStage(Run& run) {
  if (!run.progress) return;
  int done = 0;
  std::optional<int64_t> newest;  // the relay furthest behind
  for (const RelayRun& rr : *run.relays) {
    const RelayCursor& cur = run.state.relays.at(rr.url);
    if (cur.done) ++done;
    else if (!newest || cur.until > *newest) newest = cur.until;
  }
  const size_t total = run.relays->size();
  run.progress->Stage(newest ? base::Format("%d/%d relays done, paging at %s", done, total, FormatUnixUTC(*newest))
                             : base::Format("%d/%d relays done", done, total));
}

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

asio::awaitable<void> harvestRelay(Run& run, RelayRun& rr) {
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
    if (!run.stop.Fired()) fail(rr, connected.error().Text());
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
      if (!run.stop.Fired()) fail(rr, "subscribe: " + sub.error().Text());
      break;
    }

    // Read the page until its end, the relay's silence, or the stop.
    Page page;
    std::string failure;
    auto deadline = Clock::now() + run.opt.requestTimeout;
    auto take = [&](const nostr::Client::EventPtr& ev) {
      if (!ev) return;
      takeNote(run, rr, page, *ev, pageUntil);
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
      if (!run.stop.Fired()) fail(rr, failure);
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
    checkpoint(run);
    showStage(run);
    if (cur.done) break;
  }
  co_await client->Disconnect();
}

asio::awaitable<void> relayTask(Run& run, RelayRun& rr) {
  co_await harvestRelay(run, rr);
  if (--run.active == 0 && run.clock) run.clock->cancel();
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
  report.relays.resize(opt.relays.size());
  std::vector<RelayRun> runs;
  runs.reserve(opt.relays.size());
  std::unordered_set<std::string> urls;
  for (size_t i = 0; i < opt.relays.size(); ++i) {
    RelayReport& rep = report.relays[i];
    rep.url = opt.relays[i];
    std::string url = net::normalizeURL(opt.relays[i], opt.allowPrivateRelays);
    if (url.empty()) {
      rep.error = opt.allowPrivateRelays
                      ? "refused relay URL: not a ws:// or wss:// URL of a host"
                      : "refused relay URL: not a ws:// or wss:// URL of a public host (--allow-private-relays "
                        "admits loopback and private ones)";
      base::Logf("harvest %s: %s", base::EscapeForLog(opt.relays[i]), rep.error);
      continue;
    }
    if (!urls.insert(url).second) {
      rep.error = "given twice";
      continue;
    }
    state.relays.try_emplace(url, RelayCursor{state.until, false});
    runs.push_back(RelayRun{&rep, url, {}});
  }
  if (auto saved = SaveHarvestState(statePath, state); !saved) return base::Fail(saved.error());
  if (progress) progress->Add(out->Notes(), out->Bytes());

  Run run(opt, *out, state, statePath, report, progress);
  run.relays = &runs;
  if (out->Notes() >= opt.maxNotes) run.Stop("--max-notes reached");
  asio::io_context io(1);
  {
    // Interrupts reach the relays through the run's own stop, on the loop's thread.
    auto interrupt = signal.OnFire([&io, &run] { asio::post(io, [&run] { run.Stop("interrupted"); }); });
    run.clock = std::make_unique<asio::steady_timer>(io, opt.maxTime);
    run.clock->async_wait([&run](error_code ec) {
      if (!ec) run.Stop("--max-time reached");
    });
    run.active = static_cast<int>(runs.size());
    if (runs.empty()) run.clock->cancel();
    for (RelayRun& rr : runs) asio::co_spawn(io, relayTask(run, rr), asio::detached);
    showStage(run);
    io.run();
    run.clock.reset();  // the timer goes before its io_context
  }
  if (run.fileError) return base::Fail(*run.fileError);
  report.totalNotes = out->Notes();
  report.totalBytes = out->Bytes();
  return report;
}

}  // namespace quorvel::train
