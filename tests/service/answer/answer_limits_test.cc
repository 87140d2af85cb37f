#include "service/answer/answer_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;

TEST(AnswerLimitsTest, PerAskerAndOverallWithinTheWindow) {
  struct Step {
    std::string asker;
    std::chrono::seconds at;
    bool allowed;
  };
  const Step steps[] = {
      {"a", 0s, true},  {"a", 1s, true},   {"a", 2s, false},  // two per asker a minute
      {"b", 3s, true},  {"c", 4s, false},                      // three in all
      {"a", 60s, true},                                        // a's first left the window
      {"c", 61s, true}, {"c", 62s, false},                     // only a's second and b's before it
      {"c", 125s, true},
  };
  AnswerLimits limits({.perAsker = 2, .overall = 3, .window = 1min});
  const auto start = std::chrono::steady_clock::time_point{};
  int i = 0;
  for (const auto& s : steps) EXPECT_EQ(limits.Allow(s.asker, start + s.at), s.allowed) << "step " << i++;
}

TEST(AnswerLimitsTest, RemembersOnlyAskersInsideTheWindow) {
  AnswerLimits limits({.perAsker = 2, .overall = 20, .window = 1min});
  const auto start = std::chrono::steady_clock::time_point{};
  // A flood from 10,000 keys: 20 are answered, none of the rest is kept.
  int allowed = 0;
  for (int k = 0; k < 10000; ++k) allowed += limits.Allow("key" + std::to_string(k), start + 1ms * k);
  EXPECT_EQ(allowed, 20);
  EXPECT_LE(limits.Askers(), 20u);
  EXPECT_TRUE(limits.Allow("late", start + 2min));
  EXPECT_EQ(limits.Askers(), 1u);
}

}  // namespace
}  // namespace quorvel::service
