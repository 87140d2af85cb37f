/*
 * Builds Options from the argument list: defaults() sets the values taken from the service
 * settings, defineFlags binds each flag to its field, and ParseCommandLine runs the flag parser
 * and turns its outcome into either the options or an exit status with text in errOut. The scoring
 * flag is read as text and converted only after the other flags parse. DetectorSettingsOf then
 * copies the detector's fields into the loader's settings.
 */
#include "service/startup/options.h"

#include "base/flags.h"
#include "service/publish/label_event.h"
#include "service/settings.h"

namespace quorvel::service {

using base::FlagSet;
namespace {

// Flags are defined in this order; the usage text lists them by name.
void defineFlags(FlagSet& fs, Options& o, std::string* scoringText) {
  fs.String("watch", &o.watch, "relay to subscribe for events (several: comma-separated)");
  fs.String("memory", &o.memory, "model store directory holding the trained mindsicles");
  fs.String("troll-memory", &o.trollMemory,
            "model store directory holding the manipulation-trained mindsicles (empty disables manipulation scoring)");
  fs.Int("troll-passes", &o.trollPasses, "number of troll detection passes");
  fs.Real("troll-threshold", &o.trollThreshold, "minimum troll score to include in verdict");
  fs.Int("passes", &o.passes, "number of detection passes");
  fs.Int("window", &o.window, "max tokens per sample");
  fs.Int("workers", &o.workers, "concurrent detector workers");
  fs.Int("rate-limit", &o.rateLimit, "max verdicts per minute");
  fs.Int("min-content", &o.minContent, "minimum content length to analyze");
  fs.Real("threshold", &o.threshold, "minimum confidence to publish verdict");
  fs.String("scoring", scoringText, "what decides a verdict: chain (the lattice walk) or evidence (the store's evidence model)");
  fs.Int("max-relays", &o.maxRelays, "max relay URLs to discover");
  fs.Bool("allow-private-relays", &o.allowPrivateRelays,
          "let pool relays and blob servers be on private or loopback addresses");
  fs.Bool("verbose", &o.verbose, "log detection details");
  fs.String("metrics", &o.metrics, "serve Prometheus metrics at http://ADDR:PORT/metrics (e.g. 127.0.0.1:9464; empty: off)");
  fs.Int("status-interval", &o.statusInterval, "seconds between status log lines (0: none)");
  fs.String("label-key", &o.labelKey,
            "file holding the operator's secret key (hex or nsec, mode 0600); publish each verdict also as a NIP-32 label signed with it");
  fs.String("label-namespace", &o.labelNamespace, "the NIP-32 namespace (L tag) of the operator's labels");
  fs.Bool("answer-mentions", &o.answerMentions,
          "answer notes that mention the operator's key in a reply to or quote of a note with the verdict on it (needs -label-key)");
  fs.Int("answer-rate", &o.answerRate, "max answers per minute to -answer-mentions requests");
  fs.String("judge", &o.judge, "print the verdict for this file's text (- for standard input) and exit");
}

// These defaults come from the service settings; every other field keeps the initialiser in
// Options.
Options defaults() {
  Options o;
  o.watch = std::string(homeRelay);
  o.labelNamespace = std::string(kDefaultLabelNamespace);
  return o;
}

}  // namespace

std::variant<Options, int> ParseCommandLine(const std::vector<std::string>& args, std::string& errOut) {
  Options o = defaults();
  FlagSet fs("quorvel");
  // Scoring is bound as text seeded with the default's name, so an unset flag converts back to the
  // same default.
  std::string scoringText(detect::ScoringName(o.scoring));
  defineFlags(fs, o, &scoringText);
  auto result = fs.Parse(args);
  switch (result.outcome) {
    case FlagSet::Outcome::Ok: {
      // The conversion runs only after every flag has parsed; an unknown name ends with status 2
      // and the usage, like any bad flag.
      auto scoring = detect::ParseScoringFlag(scoringText);
      if (!scoring) {
        errOut = scoring.error().Text() + "\n" + fs.Usage();
        return 2;
      }
      o.scoring = *scoring;
      return o;
    }
    // -h is not an error: the usage goes to errOut with status 0.
    case FlagSet::Outcome::Help:
      errOut = fs.Usage();
      return 0;
    case FlagSet::Outcome::Error:
      errOut = result.error + "\n" + fs.Usage();
      return 2;
  }
  // Reached only for an outcome outside the three cases, which is treated as a bad flag.
  return 2;
}

// Only the memory, passes, window, troll and scoring fields are copied; the thresholds go to the
// verdict rule instead.
detect::DetectorSettings DetectorSettingsOf(const Options& o) {
  detect::DetectorSettings s;
  s.memory = o.memory;
  s.passes = o.passes;
  s.window = o.window;
  s.trollMemory = o.trollMemory;
  s.trollPasses = o.trollPasses;
  s.scoring = o.scoring;
  return s;
}

}  // namespace quorvel::service
