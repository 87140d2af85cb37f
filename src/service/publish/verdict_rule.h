// The worker's decision rule: which judged notes become published verdicts.
//
// A verdict is published when it says AI with a confidence at or above
// `threshold`, or when its manipulation score reaches `trollThreshold` with a
// manipulation label, and only when the rate limiter grants a token. One
// verdict takes one token, whichever rules triggered; a verdict without a
// token is dropped, not queued.
//
// Thread safety: the functions keep no state; the limiter they take is safe
// from any number of threads.
#pragma once

#include <functional>
#include <string>

#include "base/run_signal.h"
#include "detect/defaults.h"
#include "grammar/verdict.h"
#include "nostr/event.h"
#include "service/metrics/service_counters.h"
#include "service/publish/rate_limiter.h"

namespace quorvel::service {

struct VerdictRule {
  double threshold = detect::kDefaultThreshold;            // least confidence of an AI verdict
  double trollThreshold = detect::kDefaultTrollThreshold;  // least manipulation score
  bool verbose = false;          // log verdicts dropped for want of a token
};

// Not Human, and Confidence >= threshold (a confidence that is not a number
// never triggers).
bool aiTriggered(const grammar::Verdict& v, double threshold);
// TrollScore >= trollThreshold, with a TrollLabel.
bool trollTriggered(const grammar::Verdict& v, double trollThreshold);

// The reason of the detection line: Label, then " | " and TrollLabel only
// when the manipulation rule triggered.
std::string detectionReason(const grammar::Verdict& v, bool troll);

// Applies the rule to one judged note. When a rule triggers and a token is
// granted, logs "detection: event <id> by <author> — <reason>" and calls
// `publish` (which returns when publication has ended); without a token, logs
// "rate limited: skipping verdict for <id>" when verbose. Once `shutdown`
// (when given) has fired, a verdict can no longer go out: it takes no token
// and gets no detection line, only "shutting down: not publishing verdict
// for <id>" when verbose. True when `publish` was called.
// `counters`, when given, counts the verdicts dropped for want of a token.
bool actOnVerdict(const nostr::Event& note, const grammar::Verdict& v, const VerdictRule& rule, RateLimiter& limiter,
                  const std::function<void()>& publish, const base::RunSignal* shutdown = nullptr,
                  ServiceCounters* counters = nullptr);

}  // namespace quorvel::service
