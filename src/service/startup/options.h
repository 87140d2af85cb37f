// The service's command line: its flags, their defaults and help texts.
//
// Thread safety: Options is a plain value, read-only once parsed.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "detect/defaults.h"
#include "detect/load.h"
#include "service/pool/relay_pool.h"

namespace quorvel::service {

struct Options {
  std::string watch;            // relay to subscribe for events
  std::string memory = ".mirrow_db";
  std::string trollMemory;      // empty: no manipulation chain
  int64_t trollPasses = detect::kDefaultPasses;
  double trollThreshold = detect::kDefaultTrollThreshold;
  int64_t passes = detect::kDefaultPasses;
  int64_t window = detect::kDefaultWindow;
  int64_t workers = 4;
  int64_t rateLimit = 6;
  int64_t minContent = detect::kDefaultMinContent;
  double threshold = detect::kDefaultThreshold;
  // What decides a verdict: the chain walk, or the store's evidence model.
  detect::Scoring scoring = detect::Scoring::Chain;
  int64_t maxRelays = kDefaultMaxRelays;
  // Lets pool relays and blob servers be on private or loopback addresses
  // (a private network, the demonstration, tests); off, a stranger's relay
  // list cannot lead publication into the operator's own network.
  bool allowPrivateRelays = false;
  bool verbose = false;
  // Not empty: serve Prometheus metrics at http://<this>/metrics.
  std::string metrics;
  // Seconds between status lines; 0 or less: none.
  int64_t statusInterval = 60;
  // Not empty: the file of the operator's secret key; each published verdict
  // is also published as a NIP-32 label signed with it.
  std::string labelKey;
  std::string labelNamespace;  // the labels' "L" namespace
  // Answer people who mention the operator's key in a reply to a note or a
  // quote of one with the verdict on that note (needs labelKey).
  bool answerMentions = false;
  int64_t answerRate = 20;  // answers per minute in all
  // Not empty: print the verdict for this file's text ("-": standard input)
  // and exit, without the network.
  std::string judge;
};

// Parses the arguments after the program name. On success returns the options;
// otherwise the exit status (0 after -h, 2 after a bad flag) once the error and
// usage text have been written to `errOut`.
std::variant<Options, int> ParseCommandLine(const std::vector<std::string>& args, std::string& errOut);

// The detector settings the flags name.
detect::DetectorSettings DetectorSettingsOf(const Options& o);

}  // namespace quorvel::service
