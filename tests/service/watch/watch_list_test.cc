#include "service/watch/watch_list.h"

#include <gtest/gtest.h>

#include "service/watch/seen_notes.h"

namespace quorvel::service {
namespace {

// ParseWatchList splits the -watch flag on commas, trims blanks and drops repeats while keeping
// first-seen order. Any empty entry fails the whole flag, with the full flag quoted in the error,
// and more than kMaxWatchRelays URLs are refused.
TEST(WatchListTest, SplitsTrimsAndRefuses) {
  struct Case {
    std::string flag;
    std::vector<std::string> urls;
    std::string error;
  };
  std::string many;
  for (size_t i = 0; i <= kMaxWatchRelays; ++i) many += (i ? ",ws://r" : "ws://r") + std::to_string(i);
  const Case cases[] = {
      {"wss://relay.damus.io", {"wss://relay.damus.io"}, ""},
      {"wss://a.example, wss://b.example", {"wss://a.example", "wss://b.example"}, ""},
      {"wss://a.example,wss://a.example,wss://b.example", {"wss://a.example", "wss://b.example"}, ""},
      {"", {}, "-watch: empty relay URL in \"\""},
      {"wss://a.example,", {}, "-watch: empty relay URL in \"wss://a.example,\""},
      {"wss://a.example, ,wss://b.example", {}, "-watch: empty relay URL in \"wss://a.example, ,wss://b.example\""},
      {many, {}, "-watch: more than 64 relays"},
  };
  for (const auto& c : cases) {
    auto got = ParseWatchList(c.flag);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.flag << ": " << got.error().Text();
      EXPECT_EQ(*got, c.urls) << c.flag;
    } else {
      ASSERT_FALSE(got.has_value()) << c.flag;
      EXPECT_EQ(got.error().Text(), c.error) << c.flag;
    }
  }
}

}  // namespace
}  // namespace quorvel::service
