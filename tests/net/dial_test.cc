#include "net/dial.h"

#include <gtest/gtest.h>

#include "net/run_coro.h"

namespace quorvel::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// The rule decides on what a name or literal resolves to: loopback by name
// ("localhost" in the hosts file) is refused like a literal, and an empty
// rule lets it through.
TEST(ResolveTest, AppliesTheRuleToResolvedAddresses) {
  struct Case {
    const char* host;
    bool publicOnly;
    std::string error;  // empty: resolves
  };
  const Case cases[] = {
      {"127.0.0.1", true, "address 127.0.0.1 is not public"},
      {"localhost", true, "address *"},
      {"10.0.0.1", true, "address 10.0.0.1 is not public"},
      {"93.184.216.34", true, ""},
      {"127.0.0.1", false, ""},
      {"localhost", false, ""},
  };
  for (const auto& c : cases) {
    base::RunSignal signal;
    bool done = testing::RunToEnd([&]() -> asio::awaitable<void> {
      auto r = co_await Resolve(signal, c.host, "80", std::chrono::steady_clock::now() + 5s,
                                c.publicOnly ? AddressRule(PublicAddress) : AddressRule{}, LookupLane::Operator);
      if (c.error.empty()) {
        EXPECT_TRUE(r.has_value()) << c.host << ": " << r.error().Text();
      } else {
        EXPECT_FALSE(r.has_value()) << c.host;
        if (r.has_value()) co_return;
        std::string want = c.error;
        if (want.back() == '*') {
          want.pop_back();
          EXPECT_EQ(r.error().Text().substr(0, want.size()), want) << c.host;
          EXPECT_NE(r.error().Text().find("is not public"), std::string::npos) << r.error().Text();
        } else {
          EXPECT_EQ(r.error().Text(), want) << c.host;
        }
      }
    });
    EXPECT_TRUE(done) << c.host;
  }
}

}  // namespace
}  // namespace quorvel::net
