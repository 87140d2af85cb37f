#include "service/startup/startup.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "base/bounded_queue.h"
#include "base/log.h"
#include "base/process.h"
#include "base/run_signal.h"
#include "detect/load.h"
#include "net/tls_context.h"
#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/service_counters.h"
#include "service/metrics/status_line.h"
#include "service/pool/relay_pool.h"
#include "service/publish/broadcast.h"
#include "service/publish/label_key.h"
#include "service/publish/rate_limiter.h"
#include "service/publish/verdict_rule.h"
#include "service/settings.h"
#include "service/answer/answerer.h"
#include "service/startup/judge_pipeline.h"
#include "service/upload/blob_info.h"
#include "service/upload/blossom.h"
#include "service/watch/opt_outs.h"
#include "service/watch/seen_notes.h"
#include "service/watch/watch_list.h"
#include "service/watch/watch_loop.h"
#include "service/watch/workers.h"

namespace quorvel::service {

int Run(const Options& options) {
  // The run signal fires on the first interrupt; the binding comes first so an
  // interrupt during loading is not lost (start-up still finishes, and the
  // watch loop then returns at its first check).
  base::RunSignal signal;
  base::InterruptBinding interrupt(signal);
  const double startTime = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // What the run counts for the operator; lives until the run ends.
  ServiceCounters counters;
  // The one TLS context of every outgoing connection, made before any. Without
  // a trust store every upload and wss relay would fail, one by one.
  net::SharedClientTlsContext();
  if (auto err = net::SharedClientTlsContextError()) base::Fatalf("%v", *err);

  // A watch list that names no relay ends the start before anything is loaded.
  auto watchList = ParseWatchList(options.watch);
  if (!watchList) base::Fatalf("%v", watchList.error());
  const std::vector<std::string> watchURLs = std::move(*watchList);
  counters.notesByRelay.Name(watchURLs);
  // The note ids the watch relays delivered: shared by every watch relay,
  // and asked by publication for the relay a note was first seen on.
  auto seen = std::make_shared<SeenNotes>(kRecentNoteIDs);

  // Answers are signed with the operator's key: without one there is no
  // identity to ask.
  if (options.answerMentions && options.labelKey.empty()) {
    base::Fatalf("-answer-mentions needs -label-key: answers are signed with the operator's key");
  }

  // A key that cannot be used ends the start before anything is loaded.
  LabelOptions labels;
  labels.labelNamespace = options.labelNamespace;
  if (!options.labelKey.empty()) {
    auto key = LoadLabelKey(options.labelKey);
    if (!key) base::Fatalf("%v", key.error());
    labels.key = std::make_shared<const nostr::Identity>(std::move(*key));
    base::Logf("labels: publishing NIP-32 labels as %s under %s", labels.key->PubKey, labels.labelNamespace);
  }
  // With the operator's key people can opt out by muting it.
  std::shared_ptr<OptOuts> optOuts;
  if (labels.key) optOuts = std::make_shared<OptOuts>(labels.key->PubKey);

  // Loading errors end the process here with status 1.
  auto loaded = detect::LoadDetector(DetectorSettingsOf(options), /*logSteps=*/true);
  if (!loaded) base::Fatalf("%v", loaded.error());
  std::unique_ptr<detect::Detector> detector = std::move(*loaded);

  PoolRules poolRules;
  poolRules.allowPrivate = options.allowPrivateRelays;
  std::shared_ptr<RelayPool> pool = NewRelayPool(seedRelays, options.maxRelays, poolRules);
  base::Logf("relay pool seeded with %d relays", pool->Size());
  UploadOptions upload;
  PublishOptions publish;
  if (options.allowPrivateRelays) {
    upload.addressRule = nullptr;
    publish.connection.addressRule = nullptr;
  }
  std::shared_ptr<const BlobInfo> blob = UploadSelfAtStartup(signal, upload);
  publish.counters = &counters;
  const std::string operatorKey = labels.key ? labels.key->PubKey : std::string();
  publish.labels = std::move(labels);
  if (optOuts) publish.optedOut = [optOuts](std::string_view pubkey) { return optOuts->Contains(pubkey); };
  // With one watch relay, verdicts name the home relay as they always have;
  // with several, the relay each note was first seen on.
  if (watchURLs.size() > 1) {
    publish.relayHint = [seen, watchURLs](std::string_view noteID) {
      auto relay = seen->FirstRelay(noteID);
      return relay ? watchURLs[*relay] : watchURLs.front();
    };
  }

  auto madeBroadcaster = NewBroadcaster(pool, blob, publish);
  if (!madeBroadcaster) base::Fatalf("%v", madeBroadcaster.error());
  std::shared_ptr<Broadcaster> broadcaster = std::move(*madeBroadcaster);
  std::shared_ptr<RateLimiter> limiter = NewRateLimiter(options.rateLimit);
  // Every way out from here stops the limiter before the interrupt binding goes.
  struct StopLimiter {
    RateLimiter& limiter;
    ~StopLimiter() { limiter.Stop(); }
  } stopLimiter{*limiter};

  const VerdictRule rule{options.threshold, options.trollThreshold, options.verbose};
  WorkQueue work(kWorkCapacity);

  // The operator's views: they read the counters, the pool and the queue
  // from threads of their own.
  ServiceView view;
  view.counters = &counters;
  view.pool = [pool] { return pool->State(); };
  view.queueDepth = [&work] { return work.Size(); };
  view.queueCapacity = work.Capacity();
  view.startTimeSeconds = startTime;
  view.severalWatchRelays = watchURLs.size() > 1;
  view.optOuts = optOuts != nullptr;
  view.answers = options.answerMentions;
  if (view.severalWatchRelays) view.seenNotesMemory = [seen] { return seen->MemoryBytes(); };
  if (blob) {
    view.executableSHA256 = blob->SHA256;
    view.uploads = blob->Servers;
  }
  std::unique_ptr<MetricsEndpoint> metrics;
  if (!options.metrics.empty()) {
    auto started = StartMetricsEndpoint(options.metrics, view);
    if (!started) base::Fatalf("%v", started.error());
    metrics = std::move(*started);
    // The port actually bound, so that an address with port 0 is usable.
    const std::string host = options.metrics.substr(0, options.metrics.rfind(':'));
    base::Logf("metrics: serving http://%s:%d/metrics", host, metrics->Port());
  }
  StatusReporter status(view, std::chrono::seconds(options.statusInterval));
  if (auto reporting = status.Start(signal); !reporting) base::Fatalf("%v", reporting.error());

  const JudgePipeline pipeline{*detector, rule, *limiter, *broadcaster, signal, counters};
  std::vector<std::jthread> workers;
  auto started = StartWorkers(options.workers, [&](int id) {
    workerLoop(
        id, work, signal, options.verbose,
        [&](std::stop_token stop, std::string_view content) { return pipeline.Judge(stop, content); },
        [&](const std::shared_ptr<const nostr::Event>& note, const grammar::Verdict& verdict) {
          pipeline.Act(note, verdict);
        });
  }, workers);
  if (!started) {
    // The workers already running end once their queue closes.
    work.Close();
    workers.clear();
    base::Fatalf("%v", started.error());
  }

  // Verdicts on request, answered on a thread of their own.
  std::unique_ptr<Answerer> answerer;
  if (options.answerMentions) {
    AnswerOptions answers;
    answers.key = publish.labels.key;
    answers.watchRelays = watchURLs;
    answers.rates.overall = static_cast<size_t>(std::max<int64_t>(options.answerRate, 0));
    answers.minContent = options.minContent;
    answers.allowPrivate = options.allowPrivateRelays;
    answers.counters = &counters;
    answers.judge = [&pipeline](std::stop_token stop, std::string_view content) {
      return pipeline.Judge(stop, content);
    };
    answers.verdictText = [broadcaster](const grammar::Verdict& v) { return broadcaster->verdictContent(v); };
    answers.publish = [broadcaster, &signal](std::shared_ptr<const nostr::Event> ev, std::vector<PublishTarget> to,
                                             const std::string& requestID) {
      broadcaster->PublishAnswer(signal, std::move(ev), std::move(to), requestID);
    };
    auto started = Answerer::Start(signal, std::move(answers));
    if (!started) base::Fatalf("%v", started.error());
    answerer = std::move(*started);
    base::Logf("answers: answering requests that mention %s (at most %d a minute)", operatorKey, options.answerRate);
  }

  for (const auto& url : watchURLs) base::Logf("watching %s for kind-1 + kind-10002 events", url);
  WatchOptions watch;
  watch.counters = &counters;
  watch.seen = seen;
  watch.operatorKey = operatorKey;
  watch.optOuts = optOuts;
  if (answerer) {
    watch.mentions = true;
    watch.onMention = [&answerer](const std::shared_ptr<const nostr::Event>& note, const std::string& seenOn) {
      answerer->Take(note, seenOn);
    };
  }
  watchLoop(signal, watchURLs, work, *pool, options.minContent, options.verbose, std::move(watch));

  // Requests still being fetched end at once; their answers are not sent.
  answerer.reset();
  // Shutdown: the workers drain what is queued (their detections see the fired
  // signal and end early), the publications still in flight log their counts
  // (the fired signal fails their outstanding relays at once), then the run
  // ends.
  work.Close();
  for (auto& w : workers) w.join();
  broadcaster->WaitIdle(publish.limits.perVerdict);
  base::LogLine("shutdown complete");
  return 0;
}

}  // namespace quorvel::service
