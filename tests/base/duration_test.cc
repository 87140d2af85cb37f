/*
 * Checks FormatDuration's compact text: whole hours, minutes and seconds are chained with every
 * lower unit shown, such as "1h0m0s". A sub-second remainder is a decimal of seconds, and a
 * duration under a second uses a single smaller unit.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace quorvel::base {
namespace {

TEST(DurationTest, CompactUnits) {
  using namespace std::chrono;
  struct Case {
    nanoseconds d;
    const char* want;
  } cases[] = {
      {0s, "0s"},           {1s, "1s"},           {32s, "32s"},         {60s, "1m0s"},
      {90s, "1m30s"},       {3600s, "1h0m0s"},    {1500ms, "1.5s"},     {250ms, "250ms"},
      {3us, "3µs"},         {7ns, "7ns"},         {-2s, "-2s"},         {3661s, "1h1m1s"},
  };
  // Each failure message carries the expected text, so a bad case can be found without a debugger.
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want) << c.want;
}

}  // namespace
}  // namespace quorvel::base
