/*
 * Checks error wrapping. %w in Errorf keeps the cause's text and makes it reachable through Is and
 * Code. %v copies only the text.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include "base/format.h"

namespace quorvel::base {
namespace {

TEST(ErrorTest, WrapKeepsTextChainAndCause) {
  // Sentinels are compared by identity, so the test keeps one object and matches against that same
  // object.
  static const Error notFound = Error::New("Key not found");
  Error inner = Errorf("open memory: %w", notFound);
  Error outer = Errorf("load event mindsicle gen %d: %w", 5, inner);
  EXPECT_EQ(outer.Text(), "load event mindsicle gen 5: open memory: Key not found");
  EXPECT_TRUE(outer.Is(notFound));
  // Is matches every link of the chain, both the direct cause and the cause's own cause.
  EXPECT_TRUE(outer.Is(inner));
  EXPECT_FALSE(outer.Is(Error::New("Key not found")));  // sentinels compare by identity
}

TEST(ErrorTest, CodesAreFoundThroughTheChain) {
  auto code = std::make_error_code(std::errc::connection_refused);
  // An error made from a std::error_code and wrapped once is still found by Is, and Code returns
  // it from the wrapped cause.
  Error e = Errorf("dial %s: %w", "ws://x", Error::FromCode(code));
  EXPECT_TRUE(e.Is(code));
  EXPECT_EQ(e.Code(), code);
  EXPECT_FALSE(e.Is(std::make_error_code(std::errc::timed_out)));
}

TEST(ErrorTest, VerbVDoesNotWrap) {
  Error cause = Error::New("boom");
  // %v puts the cause's text into the message but links no cause, so Is finds nothing.
  Error e = Errorf("step: %v", cause);
  EXPECT_EQ(e.Text(), "step: boom");
  EXPECT_FALSE(e.Is(cause));
}

}  // namespace
}  // namespace quorvel::base
