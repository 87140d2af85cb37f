/*
 * Checks how actOnVerdict turns a verdict on a note into at most one publication. It covers which
 * verdicts qualify under a VerdictRule's AI and troll thresholds, the single detection line that
 * is logged, the one limiter token each publication spends, and the silence once the shutdown
 * signal has fired.
 */
#include "service/publish/verdict_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/log_capture.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The troll fields default to a zero score and an empty label, so a verdict built without them can
// trigger only on its AI part here.
grammar::Verdict verdict(bool human, double confidence, std::string label, double trollScore = 0,
                         std::string trollLabel = "") {
  grammar::Verdict v;
  v.Human = human;
  v.Confidence = confidence;
  v.Label = std::move(label);
  v.TrollScore = trollScore;
  v.TrollLabel = std::move(trollLabel);
  return v;
}

// The IDs are 64 characters, and their first twelve differ from the rest, so the log checks show
// that a line cites only a twelve-character prefix.
nostr::Event note() {
  nostr::Event ev;
  ev.ID = "aaaaaaaaaaaa" + std::string(52, '1');
  ev.Pubkey = "bbbbbbbbbbbb" + std::string(52, '2');
  return ev;
}

// A limiter with as many tokens as needed and a clock that never moves.
std::shared_ptr<RateLimiter> plenty() {
  // Each call makes a fresh limiter, so a token spent in one table case is still available to the
  // next case.
  auto t = std::chrono::steady_clock::now();
  return NewRateLimiter(1000, [t] { return t + std::chrono::hours(1); });
}

TEST(VerdictRuleTest, Table) {
  // A NaN confidence fails the threshold comparison, so such a verdict never counts as AI.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* label;
    grammar::Verdict v;
    bool published;
    std::string detection;  // the detection line's reason, when published
  };
  // threshold 0.5, trollThreshold 0.05
  const Case cases[] = {
      {"AI above threshold", verdict(false, 0.9, "AI (90%)"), true, "AI (90%)"},
      {"AI exactly at threshold", verdict(false, 0.5, "AI (50%)"), true, "AI (50%)"},
      {"AI below threshold", verdict(false, 0.49, "AI (49%)"), false, ""},
      {"human, however confident", verdict(true, 1.0, "HUMAN (100%)"), false, ""},
      {"confidence not a number", verdict(false, nan, "AI (NaN%)"), false, ""},
      {"troll at threshold, human", verdict(true, 0.9, "HUMAN (90%)", 0.05, "MANIPULATION (5%)"), true,
       "HUMAN (90%) | MANIPULATION (5%)"},
      {"troll score without a label", verdict(true, 0.9, "HUMAN (90%)", 0.9, ""), false, ""},
      {"both trigger", verdict(false, 0.8, "AI (80%)", 0.5, "MANIPULATION (50%)"), true,
       "AI (80%) | MANIPULATION (50%)"},
      {"AI with a troll label below its threshold", verdict(false, 0.8, "AI (80%)", 0.01, "MANIPULATION (1%)"), true,
       "AI (80%)"},
  };
  // The fields are the AI threshold, the troll threshold and verbose. Verbose is on, so any
  // verbose-only line would break the one-line count below.
  const VerdictRule rule{0.5, 0.05, true};
  for (const auto& c : cases) {
    LogCapture log;
    auto limiter = plenty();
    int calls = 0;
    // The callback runs only on publishing, so the call count must be exactly 1 or 0, matching the
    // returned flag.
    bool published = actOnVerdict(note(), c.v, rule, *limiter, [&] { ++calls; });
    EXPECT_EQ(published, c.published) << c.label;
    EXPECT_EQ(calls, c.published ? 1 : 0) << c.label;
    std::string text = log.Text();
    // A published verdict logs one line with the reasons that triggered, joined by " | ". For
    // example, AI 0.8 ≥ 0.5 and troll 0.5 ≥ 0.05 give both labels, while a troll score of 0.01
    // leaves its label out.
    if (c.published) {
      EXPECT_NE(text.find(" detection: event aaaaaaaaaaaa by bbbbbbbbbbbb — " + c.detection + "\n"), std::string::npos)
          << c.label << "\n" << text;
      EXPECT_EQ(log.Count("\n"), 1u) << c.label << "\n" << text;
    } else {
      EXPECT_EQ(text, "") << c.label;
    }
  }
}

TEST(VerdictRuleTest, OneTokenPerVerdictAndDropsWithoutOne) {
  auto t = std::chrono::steady_clock::now();
  auto limiter = NewRateLimiter(6, [t] { return t; });  // one token, never refilled
  auto both = verdict(false, 0.9, "AI (90%)", 0.9, "MANIPULATION (90%)");
  int calls = 0;
  {
    LogCapture log;
    // Both rules trigger: one token, one publication.
    EXPECT_TRUE(actOnVerdict(note(), both, {0.5, 0.05, true}, *limiter, [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    // The second verdict finds no token, so the callback is not called. With verbose on, the
    // rate-limited line is logged instead of a detection.
    EXPECT_FALSE(actOnVerdict(note(), both, {0.5, 0.05, true}, *limiter, [&] { ++calls; }));
    EXPECT_EQ(calls, 1);
    std::string text = log.Text();
    EXPECT_NE(text.find(" rate limited: skipping verdict for aaaaaaaaaaaa\n"), std::string::npos) << text;
    EXPECT_EQ(log.Count(" detection: "), 1u) << text;
  }
  {
    LogCapture log;
    EXPECT_FALSE(actOnVerdict(note(), both, {0.5, 0.05, false}, *limiter, [&] { ++calls; }));
    EXPECT_EQ(log.Text(), "") << "the rate-limited line needs -verbose";
  }
  // A verdict that triggers nothing takes no token.
  auto t2 = std::chrono::steady_clock::now();
  auto fresh = NewRateLimiter(6, [t2] { return t2; });
  // A human verdict without a troll label triggers nothing, so the fresh limiter keeps its one
  // token.
  EXPECT_FALSE(actOnVerdict(note(), verdict(true, 0.9, "HUMAN (90%)"), {0.5, 0.05, false}, *fresh, [] {}));
  EXPECT_TRUE(fresh->Allow());
}

// After the interrupt a verdict cannot go out: no detection line claims one,
// and no token is spent on it.
TEST(VerdictRuleTest, NothingClaimedAfterTheInterrupt) {
  auto t = std::chrono::steady_clock::now();
  auto both = verdict(false, 0.9, "AI (90%)", 0.9, "MANIPULATION (90%)");
  base::RunSignal shutdown;
  shutdown.Fire();
  for (bool verbose : {false, true}) {
    auto limiter = NewRateLimiter(6, [t] { return t; });
    LogCapture log;
    int calls = 0;
    EXPECT_FALSE(actOnVerdict(note(), both, {0.5, 0.05, verbose}, *limiter, [&] { ++calls; }, &shutdown));
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.Count(" detection: "), 0u) << log.Text();
    EXPECT_EQ(log.Text().empty(), !verbose) << log.Text();
    if (verbose) {
      EXPECT_NE(log.Text().find(" shutting down: not publishing verdict for aaaaaaaaaaaa\n"), std::string::npos)
          << log.Text();
    }
    // The shutdown check comes before any token is taken, so the limiter's starting token is still
    // there.
    EXPECT_TRUE(limiter->Allow()) << "a token was spent";
  }
}

}  // namespace
}  // namespace quorvel::service
