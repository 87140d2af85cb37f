/*
 * Judge times each detector walk and counts its verdict; Act hands the verdict, rule, limiter and
 * counters to actOnVerdict, with a callback that lets the broadcaster publish.
 */
#include "service/startup/judge_pipeline.h"

#include <chrono>

namespace quorvel::service {

grammar::Verdict JudgePipeline::Judge(std::stop_token stop, std::string_view content) const {
  const auto started = std::chrono::steady_clock::now();
  grammar::Verdict verdict = detector.Detect(stop, content);
  counters.judgeSeconds.Observe(std::chrono::steady_clock::now() - started);
  counters.notesJudged.Add();
  (verdict.Human ? counters.verdictsHuman : counters.verdictsAI).Add();
  if (!verdict.TrollLabel.empty()) counters.verdictsManipulation.Add();
  return verdict;
}

void JudgePipeline::Act(const std::shared_ptr<const nostr::Event>& note, const grammar::Verdict& verdict) const {
  actOnVerdict(
      *note, verdict, rule, limiter, [&] { broadcaster.PublishVerdict(signal, note, verdict); }, &signal, &counters);
}

}  // namespace quorvel::service
