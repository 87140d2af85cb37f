// The parts of the operator's figures that only some runs have: several
// watch relays, opt-outs and answers to requests.
#include "service/metrics/status_line.h"

#include <gtest/gtest.h>
#include <prometheus/text_serializer.h>

#include "service/metrics/metric_families.h"
#include "service/metrics/http_probe.h"
#include "service/metrics/service_counters.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

// The status line with every count at zero, a 60 s window written as "1m0s" and "queue 0/64" from
// the 64 passed below; each case's tail must follow it exactly.
const std::string kBase =
    "status (last 1m0s): notes received=0 judged=0 skipped=0 dropped=0; verdicts ai=0 human=0 published=0 "
    "rate-limited=0 failed=0; pool relays=0 backing-off=0 connections=0; queue 0/64";

// Relay and opted-out note figures print as now minus before: watch 9-5=4 and 4-1=3, opted-out
// notes 4-1=3. The other figures have no before value, so they print as now holds them, e.g.
// answerRate 975 as rate-limited=975.
TEST(StatusPartsTest, EachPartOnlyWhenTheRunHasIt) {
  StatusSample before, now;
  before.byRelay = {5, 1};
  now.byRelay = {9, 4};
  now.optedOutAuthors = 3;
  before.optedOutNotes = 1;
  now.optedOutNotes = 4;
  now.requests = 1000;
  now.answers = 20;
  now.answerRate = 975;
  now.notFound = 2;
  now.tooShort = 1;
  now.notNote = 1;
  struct Case {
    StatusParts parts;
    std::string tail;
  };
  // A single watch relay adds nothing even though its counts moved. Watch figures only appear from
  // two relays up.
  const Case cases[] = {
      {{}, ""},
      {{{"wss://a.example"}, false, false}, ""},  // one watch relay: as always
      {{{"wss://a.example", "wss://b.example"}, false, false}, "; watch wss://a.example=4 wss://b.example=3"},
      {{{}, true, false}, "; opted-out authors=3 notes=3"},
      {{{}, false, true}, "; requests=1000 answers=20 rate-limited=975 not-found=2 too-short=1 not-note=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(statusLine(before, now, 60s, PoolState{}, 0, 0, 64, c.parts), kBase + c.tail) << c.tail;
  }
}

// The request, opt-out, watch-relay and memory families stay out of the text until the counters or
// the view turn them on.
TEST(StatusPartsTest, MetricFamiliesOnlyWhenTheRunHasThem) {
  ServiceCounters counters;
  ServiceView view;
  view.counters = &counters;
  // Serializes afresh on each call, so later changes to counters and view show up in the next
  // text.
  auto text = [&] { return prometheus::TextSerializer().Serialize(CollectServiceMetrics(view)); };
  const std::string plain = text();
  for (const char* name : {"quorvel_requests_total", "quorvel_opted_out_authors", "quorvel_watch_notes_total",
                           "quorvel_seen_notes_memory_bytes"}) {
    EXPECT_EQ(plain.find(name), std::string::npos) << name;
  }
  counters.notesByRelay.Name({"wss://a.example", "wss://b.example"});
  counters.notesByRelay.Add(1);
  counters.answersRateLimited.Add(7);
  counters.optedOutAuthors.Set(2);
  // Turning answers on is enough for quorvel_requests_total to appear at 0 with no request
  // counted.
  view.optOuts = view.answers = true;
  view.seenNotesMemory = [] { return size_t{4096}; };
  const std::string all = text();
  for (const char* want : {"quorvel_watch_notes_total{relay=\"wss://a.example\"} 0\n",
                           "quorvel_watch_notes_total{relay=\"wss://b.example\"} 1\n",
                           "quorvel_answers_dropped_total{reason=\"rate\"} 7\n", "quorvel_opted_out_authors 2\n",
                           "quorvel_seen_notes_memory_bytes 4096\n", "quorvel_requests_total 0\n"}) {
    EXPECT_NE(all.find(want), std::string::npos) << want << all;
  }
  // promtool must accept the whole exposition: status 0 means it parsed.
  auto [status, out] = testing::Promtool(all);
  EXPECT_EQ(status, 0) << out << "\n" << all;
}

}  // namespace
}  // namespace quorvel::service
