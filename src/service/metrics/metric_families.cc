/*
 * Builds the service's Prometheus metric families afresh on each call. A small Builder appends one
 * family per call, in output order, and turns label–value pairs into samples.
 * CollectServiceMetrics reads the view's counters, the process-wide traffic counters and the
 * view's optional functions in a fixed sequence. Families behind an unset view member (optOuts,
 * answers, seenNotesMemory) are left out entirely rather than exported as zero. Each value is
 * loaded on its own, so the result is not a snapshot of one instant.
 */
#include "service/metrics/metric_families.h"

#include <initializer_list>
#include <limits>
#include <string>
#include <utility>

#include "nostr/traffic.h"

namespace quorvel::service {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;
using Labels = std::vector<ClientMetric::Label>;

// References returned by family point into out, so each one stays valid only until the next family
// is appended and the vector may reallocate; every caller below finishes filling a family before
// starting another.
struct Builder {
  std::vector<MetricFamily> out;

  // Appends an empty family and hands it back, for series whose number is known only at run time,
  // such as one per watch relay or per blob server.
  MetricFamily& family(std::string name, std::string help, MetricType type) {
    out.push_back(MetricFamily{std::move(name), std::move(help), type, {}});
    return out.back();
  }
  // Each pair becomes one sample; an empty label list gives the unlabelled series. Counts are
  // converted to double, so values above 2^53 lose exactness in the exposition.
  void counter(std::string name, std::string help, std::initializer_list<std::pair<Labels, uint64_t>> values) {
    auto& f = family(std::move(name), std::move(help), MetricType::Counter);
    for (const auto& [labels, v] : values) {
      ClientMetric m;
      m.label = labels;
      m.counter.value = static_cast<double>(v);
      f.metric.push_back(std::move(m));
    }
  }
  // Same as counter, but the values are already doubles and land in the gauge field.
  void gauge(std::string name, std::string help, std::initializer_list<std::pair<Labels, double>> values) {
    auto& f = family(std::move(name), std::move(help), MetricType::Gauge);
    for (const auto& [labels, v] : values) {
      ClientMetric m;
      m.label = labels;
      m.gauge.value = v;
      f.metric.push_back(std::move(m));
    }
  }
};

// Every labelled sample here carries exactly one label, so this returns a one-element list.
Labels label(std::string name, std::string value) { return {ClientMetric::Label{std::move(name), std::move(value)}}; }

}  // namespace

std::vector<MetricFamily> CollectServiceMetrics(const ServiceView& view) {
  Builder b;
  // view.counters is dereferenced without a check, so it must be set; the function members below
  // are checked before use.
  const ServiceCounters& c = *view.counters;
  b.counter("quorvel_notes_received_total", "Kind-1 notes delivered by the watch relay.",
            {{{}, c.notesReceived.Value()}});
  // The "invalid" reason is read from the process-wide nostr::Traffic counters, not from
  // ServiceCounters, so it sits beside per-service counts in one family.
  b.counter("quorvel_notes_skipped_total", "Notes not judged, by reason.",
            {{label("reason", "too_short"), c.skippedTooShort.Value()},
             {label("reason", "duplicate"), c.skippedDuplicate.Value()},
             {label("reason", "own_link"), c.skippedOwnLink.Value()},
             {label("reason", "invalid"), nostr::Traffic().invalidEvents.load(std::memory_order_relaxed)},
             {label("reason", "queue_full"), c.droppedQueueFull.Value()}});
  // Without opt-outs enabled, both opt-out families are absent from scrapes rather than reported
  // as zero.
  if (view.optOuts) {
    b.counter("quorvel_notes_opted_out_total", "Notes not judged: their author's mute list names the operator.",
              {{{}, c.skippedOptedOut.Value()}});
    b.gauge("quorvel_opted_out_authors", "Authors whose current mute list names the operator.",
            {{{}, static_cast<double>(c.optedOutAuthors.Value())}});
  }
  // The four request and answer families appear only when view.answers is set.
  if (view.answers) {
    b.counter("quorvel_requests_total", "Notes that mention the operator and ask about a note.",
              {{{}, c.requests.Value()}});
    b.counter("quorvel_answers_total", "Answers to requests whose publication started (verdicts and short answers).",
              {{{}, c.answers.Value()}});
    b.counter("quorvel_answers_dropped_total",
              "Requests given no verdict, by reason: rate (no answer at all), not_found, too_short, not_note (a "
              "short answer instead).",
              {{label("reason", "rate"), c.answersRateLimited.Value()},
               {label("reason", "not_found"), c.answersNotFound.Value()},
               {label("reason", "too_short"), c.answersTooShort.Value()},
               {label("reason", "not_note"), c.answersNotNote.Value()}});
    b.counter("quorvel_answers_failed_total", "Answers that could not be signed or that no relay accepted.",
              {{{}, c.answersFailed.Value()}});
  }
  // The per-relay family is emitted only when more than one watch relay was named; with zero or
  // one relay it is absent.
  if (c.notesByRelay.Size() > 1) {
    auto& perRelay = b.family("quorvel_watch_notes_total", "Kind-1 notes delivered, per watch relay (repeats included).",
                              MetricType::Counter);
    for (size_t i = 0; i < c.notesByRelay.Size(); ++i) {
      ClientMetric m;
      m.label = label("relay", c.notesByRelay.URL(i));
      m.counter.value = static_cast<double>(c.notesByRelay.Value(i));
      perRelay.metric.push_back(std::move(m));
    }
  }
  // The memory gauge is exported only when the view supplies a function to compute it.
  if (view.seenNotesMemory) {
    b.gauge("quorvel_seen_notes_memory_bytes", "Bytes of the watch relays' shared set of recent note ids.",
            {{{}, static_cast<double>(view.seenNotesMemory())}});
  }
  b.counter("quorvel_notes_judged_total", "Notes the judge gave a verdict on.", {{{}, c.notesJudged.Value()}});
  b.counter("quorvel_verdicts_total", "Verdicts by label; manipulation counts notes the manipulation chain labelled.",
            {{label("label", "ai"), c.verdictsAI.Value()},
             {label("label", "human"), c.verdictsHuman.Value()},
             {label("label", "manipulation"), c.verdictsManipulation.Value()}});
  b.counter("quorvel_verdicts_published_total", "Verdicts whose publication started.",
            {{{}, c.verdictsPublished.Value()}});
  b.counter("quorvel_verdicts_rate_limited_total", "Verdicts dropped for want of a rate-limit token.",
            {{{}, c.verdictsRateLimited.Value()}});
  b.counter("quorvel_verdicts_failed_total", "Verdicts that could not be signed or that no relay accepted.",
            {{{}, c.verdictsFailed.Value()}});
  b.counter("quorvel_labels_published_total", "Operator labels (kind 1985) whose publication started.",
            {{{}, c.labelsPublished.Value()}});
  b.counter("quorvel_labels_failed_total", "Operator labels that could not be signed or that no relay accepted.",
            {{{}, c.labelsFailed.Value()}});
  b.counter("quorvel_publish_relay_outcomes_total", "Outcomes of one event at one relay.",
            {{label("outcome", "accepted"), c.relayAccepted.Value()},
             {label("outcome", "rejected"), c.relayRejected.Value()},
             {label("outcome", "failed"), c.relayFailed.Value()}});
  b.counter("quorvel_relays_refused_total", "Write relays of relay lists left out of the pool, by reason.",
            {{label("reason", "address"), c.refusedAddress.Value()},
             {label("reason", "list_share"), c.refusedListShare.Value()},
             {label("reason", "author_share"), c.refusedAuthorShare.Value()},
             {label("reason", "host_share"), c.refusedHostShare.Value()},
             {label("reason", "pool_full"), c.refusedPoolFull.Value()}});
  b.counter("quorvel_relay_bytes_received_total", "WebSocket message bytes read from relays.",
            {{{}, nostr::Traffic().bytesIn.load(std::memory_order_relaxed)}});
  b.counter("quorvel_relay_bytes_sent_total", "WebSocket message bytes written to relays.",
            {{{}, nostr::Traffic().bytesOut.load(std::memory_order_relaxed)}});

  // When the view has no pool function, the three pool gauges report PoolState's
  // default-constructed fields.
  const PoolState pool = view.pool ? view.pool() : PoolState{};
  b.gauge("quorvel_relay_pool_relays", "Relays in the publication pool.", {{{}, static_cast<double>(pool.relays)}});
  b.gauge("quorvel_relay_pool_backing_off", "Evicted relays still kept out of the pool.",
          {{{}, static_cast<double>(pool.backingOff)}});
  b.gauge("quorvel_relay_pool_memory_bytes", "Estimated heap bytes of the pool's URLs and records.",
          {{{}, static_cast<double>(pool.memoryBytes)}});
  b.gauge("quorvel_relay_connections", "Relay connections open now, by use.",
          {{label("use", "watch"), static_cast<double>(c.watchConnected.Value())},
           {label("use", "publish"), static_cast<double>(c.publishConnections.Value())}});
  // An unset queueDepth function makes the depth read 0.
  b.gauge("quorvel_work_queue_depth", "Notes waiting for a worker.",
          {{{}, static_cast<double>(view.queueDepth ? view.queueDepth() : 0)}});
  b.gauge("quorvel_work_queue_capacity", "Notes the workers' queue holds at most.",
          {{{}, static_cast<double>(view.queueCapacity)}});
  b.gauge("quorvel_start_time_seconds", "Start time of the process, in Unix seconds.", {{{}, view.startTimeSeconds}});
  // Info-style gauge: the digest travels in the label and the value is always 1.
  b.gauge("quorvel_build_info", "The running executable, by its SHA-256 digest; always 1.",
          {{label("sha256", view.executableSHA256), 1.0}});

  // This family is always emitted; with no entries in view.uploads it carries no samples.
  auto& uploads = b.family("quorvel_upload_servers", "Outcome of the start-up upload per blob server: 1 uploaded, 0 failed.",
                           MetricType::Gauge);
  for (const auto& [server, ok] : view.uploads) {
    ClientMetric m;
    m.label = label("server", server);
    m.gauge.value = ok ? 1 : 0;
    uploads.metric.push_back(std::move(m));
  }

  // Prometheus buckets are cumulative, while LatencyHistogram keeps per-bucket counts. With
  // per-bucket counts 3 (≤0.0005 s), 2 (≤0.001 s) and 0 (≤0.0025 s), the running sum emits 3, 5
  // and 5.
  auto& judge = b.family("quorvel_judge_duration_seconds", "Time the judge took per note.", MetricType::Histogram);
  ClientMetric h;
  const LatencyHistogram& lat = c.judgeSeconds;
  uint64_t cumulative = 0;
  for (size_t i = 0; i < LatencyHistogram::kBounds.size(); ++i) {
    cumulative += lat.Bucket(i);
    h.histogram.bucket.push_back({cumulative, LatencyHistogram::kBounds[i]});
  }
  // The slot at index kBounds.size() holds observations above the last bound of 10 s; they enter
  // only the +Inf bucket.
  cumulative += lat.Bucket(LatencyHistogram::kBounds.size());
  h.histogram.bucket.push_back({cumulative, std::numeric_limits<double>::infinity()});
  // The count is the +Inf bucket, so the two always agree even while
  // workers add observations during the read.
  h.histogram.sample_count = cumulative;
  // SumSeconds converts the nanosecond total to seconds. It is read separately from the buckets,
  // so it may include observations that the count does not yet show.
  h.histogram.sample_sum = lat.SumSeconds();
  judge.metric.push_back(std::move(h));
  return std::move(b.out);
}

}  // namespace quorvel::service
