// Where a note becomes a verdict, a decision and a publication: what each
// worker does with one note taken from the queue.
//
// Judge digests the note's text and walks the detector's chains (counting the
// time and the verdict for the operator's figures); Act applies the publish
// rule (threshold, manipulation score, rate limit) and, when a verdict is to
// go out, hands it to the broadcaster, which signs and publishes it on its
// own thread: a worker never waits for a relay.
//
// Thread safety: every member it borrows is safe from any number of threads,
// so one pipeline serves all workers.
#pragma once

#include <memory>
#include <stop_token>
#include <string_view>

#include "base/run_signal.h"
#include "detect/detector.h"
#include "grammar/verdict.h"
#include "nostr/event.h"
#include "service/metrics/service_counters.h"
#include "service/publish/broadcast.h"
#include "service/publish/rate_limiter.h"
#include "service/publish/verdict_rule.h"

namespace quorvel::service {

struct JudgePipeline {
  const detect::Detector& detector;
  const VerdictRule& rule;
  RateLimiter& limiter;
  Broadcaster& broadcaster;
  const base::RunSignal& signal;  // once fired, no verdict goes out
  ServiceCounters& counters;

  // The verdict for one note's text; `stop` ends the walk early.
  grammar::Verdict Judge(std::stop_token stop, std::string_view content) const;
  // Publishes `verdict` for `note` when the rule says so.
  void Act(const std::shared_ptr<const nostr::Event>& note, const grammar::Verdict& verdict) const;
};

}  // namespace quorvel::service
