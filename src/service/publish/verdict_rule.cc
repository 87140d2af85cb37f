/*
 * Checks both rules first, then the shutdown signal, then one limiter token; only a note that
 * passes all three gets a detection line and a call to `publish`, which runs on the caller's
 * thread.
 */
#include "service/publish/verdict_rule.h"

#include <string_view>

#include "base/log.h"

namespace quorvel::service {

bool aiTriggered(const grammar::Verdict& v, double threshold) { return grammar::Publishes(v, threshold); }

bool trollTriggered(const grammar::Verdict& v, double trollThreshold) {
  // A score at or above the threshold still does not trigger when the manipulation label is empty.
  return v.TrollScore >= trollThreshold && !v.TrollLabel.empty();
}

// With Label "X" and TrollLabel "Y", troll true gives "X | Y"; false gives just "X", even when
// TrollLabel is set.
std::string detectionReason(const grammar::Verdict& v, bool troll) {
  std::string out = v.Label;
  if (troll) {
    out += " | ";
    out += v.TrollLabel;
  }
  return out;
}

bool actOnVerdict(const nostr::Event& note, const grammar::Verdict& v, const VerdictRule& rule, RateLimiter& limiter,
                  const std::function<void()>& publish, const base::RunSignal* shutdown,
                  ServiceCounters* counters) {
  const bool ai = aiTriggered(v, rule.threshold);
  const bool troll = trollTriggered(v, rule.trollThreshold);
  if (!ai && !troll) return false;
  // substr clamps, so an ID shorter than 12 characters is used whole.
  const std::string_view id = std::string_view(note.ID).substr(0, 12);
  // Notes still queued at the interrupt are judged, but their verdicts would
  // fail at every relay at once: a detection line would claim one that never
  // goes out.
  if (shutdown && shutdown->Fired()) {
    if (rule.verbose) base::Logf("shutting down: not publishing verdict for %s", id);
    return false;
  }
  // Comes after the shutdown check, so a verdict that could not go out never spends a token.
  if (!limiter.Allow()) {
    if (counters) counters->verdictsRateLimited.Add();
    if (rule.verbose) base::Logf("rate limited: skipping verdict for %s", id);
    return false;
  }
  base::Logf("detection: event %s by %s — %s", id, std::string_view(note.Pubkey).substr(0, 12),
             detectionReason(v, troll));
  publish();
  return true;
}

}  // namespace quorvel::service
