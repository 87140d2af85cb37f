/*
 * Tests ParseHarvestTime on plain Unix seconds, bare dates read as midnight UTC, and RFC 3339
 * times with Z or an offset. It also checks that FormatUnixUTC's output parses back to the same
 * second, and it checks ParseHarvestDuration.
 */
#include "train/harvest_time.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::train {
namespace {

TEST(HarvestTimeTest, ParseTable) {
  struct Case {
    const char* text;
    int64_t want;
  };
  // Fractional seconds are dropped, so ".789Z" gives the same second as the whole-second form. An
  // offset is subtracted, so "+01:00" one hour later names the same instant as Z.
  const Case cases[] = {
      {"0", 0},
      {"1669766400", 1669766400},
      {"2022-11-30", 1669766400},
      {"1970-01-01", 0},
      {"2000-02-29", 951782400},
      {"2022-11-30T12:34:56Z", 1669811696},
      {"2022-11-30T12:34:56.789Z", 1669811696},
      {"2022-11-30T13:34:56+01:00", 1669811696},
      {"2022-11-30T00:00:00-05:00", 1669784400},
  };
  for (const Case& c : cases) {
    auto got = ParseHarvestTime(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(HarvestTimeTest, ParseRejects) {
  // Every rejection must produce an error that begins with "invalid time". The rejected inputs are
  // an impossible day, hour 25, slashes, a negative number, fractional seconds, a time before the
  // epoch and an oversized number.
  for (const char* text : {"", "yesterday", "2022-11-31", "2022-11-30T25:00:00Z", "2022/11/30", "-5",
                           "1669766400.5", "1969-12-31", "9999999999999"}) {
    auto got = ParseHarvestTime(text);
    EXPECT_FALSE(got) << text;
    if (!got) {
      EXPECT_EQ(got.error().Text().rfind("invalid time", 0), 0u) << got.error().Text();
    }
  }
}

TEST(HarvestTimeTest, FormatIsTheInverse) {
  for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1669811696}, int64_t{4102444799}}) {
    auto back = ParseHarvestTime(FormatUnixUTC(t));
    ASSERT_TRUE(back) << t;
    EXPECT_EQ(*back, t);
  }
  EXPECT_EQ(FormatUnixUTC(1669766400), "2022-11-30T00:00:00Z");
}

TEST(HarvestTimeTest, Durations) {
  struct Case {
    const char* text;
    int64_t seconds;  // -1: invalid
  };
  // A bare number counts as seconds. The units h, m and s must appear in that order, each at most
  // once, with whole numbers. For example, "1h0m5s" is 3600 + 0 + 5 = 3605.
  const Case cases[] = {
      {"90", 90}, {"90s", 90},  {"30m", 1800}, {"2h", 7200}, {"1h30m", 5400}, {"1h0m5s", 3605},
      {"", -1},   {"m", -1},    {"5", 5},      {"1m1h", -1}, {"1h1h", -1},   {"5x", -1},
      {"1.5h", -1}, {"10", 10}, {"3d", -1},
  };
  for (const Case& c : cases) {
    auto got = ParseHarvestDuration(c.text);
    if (c.seconds < 0) {
      EXPECT_FALSE(got) << c.text;
    } else {
      ASSERT_TRUE(got) << c.text;
      EXPECT_EQ(got->count(), c.seconds) << c.text;
    }
  }
}

}  // namespace
}  // namespace quorvel::train
