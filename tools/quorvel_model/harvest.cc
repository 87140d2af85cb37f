// quorvel-model harvest: kind-1 notes of a time window from relays into a
// corpus file for grow, design and eval (see train/harvest.h). Progress and
// each relay's trouble go to standard error as they happen; the summary,
// one line per relay and a total, to standard output.
#include <string>
#include <string_view>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "base/process.h"
#include "base/run_signal.h"
#include "quorvel_model/commands.h"
#include "train/harvest.h"
#include "train/harvest_time.h"
#include "train/progress.h"

namespace quorvel::tools {

namespace {

// When help is true, the other fields are left at their defaults and the caller prints the help
// text instead.
struct HarvestArgs {
  train::HarvestOptions options;
  std::string out;
  bool help = false;
};

base::Result<HarvestArgs> parseHarvestArgs(Args args) {
  HarvestArgs a;
  // Durations are kept as text until after flag parsing. An empty since or until leaves the
  // matching option as HarvestOptions sets it.
  std::string since, until, maxTime = "1h", requestTimeout = "20s";
  base::FlagSet flags("quorvel-model harvest FILE RELAY...");
  flags.String("since", &since, "oldest notes taken: unix seconds, YYYY-MM-DD or RFC 3339 (default: all)");
  flags.String("until", &until, "newest notes taken, inclusive, same forms (default: now)");
  flags.Int("max-notes", &a.options.maxNotes, "stop once FILE holds this many notes");
  flags.Int("max-bytes", &a.options.maxBytes, "stop before FILE grows past this many bytes");
  flags.String("max-time", &maxTime, "stop after this long (90s, 30m, 2h)");
  flags.String("request-timeout", &requestTimeout, "leave a relay silent this long during a page");
  flags.Int("page-size", &a.options.pageSize, "notes asked for per request (1 to 250)");
  flags.Bool("allow-private-relays", &a.options.allowPrivateRelays,
             "let relays be on private or loopback addresses");
  std::vector<std::string> flagArgs(args.begin(), args.end());
  auto parsed = flags.Parse(flagArgs);
  if (parsed.outcome == base::FlagSet::Outcome::Help) {
    a.help = true;
    return a;
  }
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  if (parsed.rest.size() < 2) return base::Fail(base::Error::New("want FILE and at least one RELAY URL"));
  a.out = parsed.rest[0];
  a.options.relays.assign(parsed.rest.begin() + 1, parsed.rest.end());
  if (!since.empty()) {
    auto t = train::ParseHarvestTime(since);
    if (!t) return base::Fail(base::Errorf("--since: %w", t.error()));
    a.options.since = *t;
  }
  if (!until.empty()) {
    auto t = train::ParseHarvestTime(until);
    if (!t) return base::Fail(base::Errorf("--until: %w", t.error()));
    a.options.until = *t;
  }
  auto mt = train::ParseHarvestDuration(maxTime);
  if (!mt) return base::Fail(base::Errorf("--max-time: %w", mt.error()));
  a.options.maxTime = *mt;
  auto rt = train::ParseHarvestDuration(requestTimeout);
  if (!rt) return base::Fail(base::Errorf("--request-timeout: %w", rt.error()));
  // A request timeout that parses to a count below one is refused, so a zero timeout never reaches
  // the harvest.
  if (rt->count() < 1) return base::Fail(base::Error::New("--request-timeout must be at least 1s"));
  a.options.requestTimeout = *rt;
  if (a.options.maxNotes < 1) return base::Fail(base::Error::New("--max-notes must be at least 1"));
  if (a.options.maxBytes < 1) return base::Fail(base::Error::New("--max-bytes must be at least 1"));
  // Page size is bounded by kMaxHarvestPage, and the message states the bound as 250.
  if (a.options.pageSize < 1 || a.options.pageSize > train::kMaxHarvestPage) {
    return base::Fail(base::Error::New("--page-size must be 1 to 250"));
  }
  return a;
}

std::string relayLine(const train::RelayReport& r) {
  std::string line = base::Format("%s: %d notes added, %d pages", r.url, r.notes, r.pages);
  if (r.reached) line += ", reached " + train::FormatUnixUTC(*r.reached);
  if (!r.error.empty()) return line + ", error: " + r.error + "\n";
  return line + (r.complete ? ", complete\n" : ", not complete (run again to go on)\n");
}

}  // namespace

extern const char kHarvestHelp[] =
    "Collects the kind-1 notes that relays hold for a time window into FILE, a corpus for\n"
    "grow, design and eval (texts between lines holding only \"%\"). Each relay is paged\n"
    "backwards from --until to --since (requests {\"kinds\":[1],\"since\",\"until\",\"limit\"});\n"
    "a relay is done when a page ends without a note it had not sent before.\n"
    "\n"
    "Dropped: notes whose id or signature does not verify, notes outside the window,\n"
    "repeats (by event id and by exact text, across relays and earlier runs), blank notes,\n"
    "and notes with a line that is exactly \"%\" (they would split in two when read back).\n"
    "Relays on loopback or private addresses are refused unless --allow-private-relays.\n"
    "\n"
    "Limits: --max-notes and --max-bytes count all of FILE, earlier runs included;\n"
    "--max-time counts this run. Interrupted (Ctrl-C, a limit, a crash), the harvest goes\n"
    "on from its last whole page when run again with the same FILE: FILE.harvest-state\n"
    "records the window and where each relay stands (give the same window, or none).\n"
    "\n"
    "A relay that refuses (connection refused, CLOSED, a NOTICE instead of notes) or stalls\n"
    "(silent for --request-timeout) is reported and left; the others go on. The exit\n"
    "status is 1 only when every relay failed before answering a single page.\n"
    "\n"
    "Flags (before FILE):\n"
    "  --since T              oldest notes: unix seconds, YYYY-MM-DD (00:00 UTC) or RFC 3339\n"
    "  --until T              newest notes, inclusive (default: now)\n"
    "  --max-notes N          100000\n"
    "  --max-bytes N          67108864\n"
    "  --max-time D           1h (forms: 90, 90s, 30m, 1h30m)\n"
    "  --request-timeout D    20s\n"
    "  --page-size N          200 (1 to 250; a relay may send fewer)\n"
    "  --allow-private-relays\n";

Output Harvest(Args args) {
  auto parsed = parseHarvestArgs(args);
  if (!parsed) return base::Fail(parsed.error());
  // The help printed here is prefixed with a usage line that kHarvestHelp itself does not carry.
  if (parsed->help) return std::string("usage: quorvel-model harvest [flags] FILE RELAY...\n\n") + kHarvestHelp;
  const HarvestArgs& a = *parsed;

  // The interrupt is taken by a thread of its own, so SIGINT must be blocked
  // before any other thread starts (name lookups start some).
  base::PrepareProcess();
  // The signal and its interrupt binding live until Harvest returns, so Ctrl-C during the harvest
  // reaches train::Harvest through signal.
  base::RunSignal signal;
  base::InterruptBinding interrupt(signal);
  // Progress tracks two counts, notes and bytes, against the --max-notes and --max-bytes limits.
  train::Progress progress(2, "harvest", a.options.maxNotes, a.options.maxBytes);
  progress.Units("notes", "bytes", "bytes/s");
  auto report = train::Harvest(signal, a.out, a.options, &progress);
  // Finish runs before the result is checked, so the progress display is closed even when the
  // harvest fails.
  progress.Finish();
  if (!report) return base::Fail(report.error());

  std::string out;
  // This stays false only when every relay reports an error without having answered.
  bool anyAnswered = false;
  for (const train::RelayReport& r : report->relays) {
    out += relayLine(r);
    // A relay that answered pages before it failed has given something.
    anyAnswered = anyAnswered || r.error.empty() || r.answered;
  }
  // "Added" counts this run, while the totals count all of FILE, earlier runs included.
  out += base::Format("window %s to %s: %d notes added (%d bytes); %s now holds %d notes (%d bytes)\n",
                      train::FormatUnixUTC(report->since), train::FormatUnixUTC(report->until), report->added,
                      report->addedBytes, a.out, report->totalNotes, report->totalBytes);
  // The doubled %% prints a single "%" in the dropped line.
  out += base::Format("dropped: %d repeats, %d with a %% line, %d blank, %d outside the window\n",
                      report->duplicates, report->separators, report->blank, report->outside);
  if (!report->stopReason.empty()) out += "stopped: " + report->stopReason + "\n";
  // When no relay answered, the summary built above is discarded and the command fails instead.
  if (!anyAnswered) {
    std::string errors;
    // Each relay's URL and error are joined with "; " into one error message.
    for (const train::RelayReport& r : report->relays) errors += (errors.empty() ? "" : "; ") + r.url + ": " + r.error;
    return base::Fail(base::Error::New("no relay answered: " + errors));
  }
  return out;
}

}  // namespace quorvel::tools
