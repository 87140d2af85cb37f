/*
 * Tests ParseCommandLine, which yields either Options or an exit status together with an error and
 * the usage text, and tests the FlagSet beneath it. The table covers value syntax, flag spellings,
 * where parsing stops, and the first line of each error. The other tests cover a boolean switch,
 * the arguments left after the flags, and the help text.
 */
#include "base/flags.h"

#include <gtest/gtest.h>

#include <cmath>

#include "service/startup/options.h"

namespace quorvel::service {

using base::FlagSet;
namespace {

// Integers take base prefixes and digit underscores: "0x10" is 16, and both "0o10" and "010" are
// 8, so "08" is a bad octal number. The value 9223372036854775808 is one past the int64 maximum. A
// boolean flag takes no separate value, so "false" becomes the first non-flag argument and stops
// parsing. A lone "-" also stops parsing, and "--" stops it and is itself dropped.
TEST(FlagsTest, ParsesTheCommandLine) {
  // Fields after args default to what an empty command line yields, so each case lists fields only
  // up to the last one it changes.
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: parses
    int64_t window = 500;
    bool verbose = false;
    std::string watch = "wss://relay.damus.io";
    double threshold = 0.5;
    std::vector<std::string> rest = {};
  } cases[] = {
      {{}, ""},
      {{"-window", "20"}, "", 20},
      {{"-window=20"}, "", 20},
      {{"--window", "20"}, "", 20},
      {{"-window=1", "-window=2"}, "", 2},  // the last repeat wins
      {{"-window", "0x10"}, "", 16},
      {{"-window", "0o10"}, "", 8},
      {{"-window", "010"}, "", 8},
      {{"-window", "0b101"}, "", 5},
      {{"-window", "1_000"}, "", 1000},
      {{"-window", "-3"}, "", -3},
      {{"-verbose"}, "", 500, true},
      {{"-verbose=false"}, "", 500, false},
      {{"-verbose", "false"}, "", 500, true, "wss://relay.damus.io", 0.5, {"false"}},  // stops at the non-flag
      {{"-watch", "ws://127.0.0.2:7000", "x", "-window", "3"}, "", 500, false, "ws://127.0.0.2:7000", 0.5, {"x", "-window", "3"}},
      {{"-", "-window", "3"}, "", 500, false, "wss://relay.damus.io", 0.5, {"-", "-window", "3"}},
      {{"--", "-window", "3"}, "", 500, false, "wss://relay.damus.io", 0.5, {"-window", "3"}},
      {{"-threshold", "1e-1"}, "", 500, false, "wss://relay.damus.io", 0.1},
      {{"-threshold", "inf"}, "", 500, false, "wss://relay.damus.io", HUGE_VAL},
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-window", "abc"}, "invalid value \"abc\" for flag -window: parse error"},
      {{"-window", "1_"}, "invalid value \"1_\" for flag -window: parse error"},
      {{"-window", "08"}, "invalid value \"08\" for flag -window: parse error"},
      {{"-window", "9223372036854775808"}, "invalid value \"9223372036854775808\" for flag -window: value out of range"},
      {{"-threshold", "1e999"}, "invalid value \"1e999\" for flag -threshold: value out of range"},
      {{"-threshold", " 1"}, "invalid value \" 1\" for flag -threshold: parse error"},
      {{"-verbose=maybe"}, "invalid boolean value \"maybe\" for -verbose: parse error"},
      {{"-window"}, "flag needs an argument: -window"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    std::string err;
    // An int result is an exit status, and it is 2 for every error here. The err string holds the
    // error on its first line, followed by the usage text.
    auto got = ParseCommandLine(c.args, err);
    if (!c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<int>(got)) << label;
      EXPECT_EQ(std::get<int>(got), 2) << label;
      EXPECT_EQ(err.substr(0, err.find('\n')), c.error) << label;
      EXPECT_NE(err.find("Usage of quorvel:"), std::string::npos) << label;
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<Options>(got)) << label << err;
    const auto& o = std::get<Options>(got);
    EXPECT_EQ(o.window, c.window) << label;
    EXPECT_EQ(o.verbose, c.verbose) << label;
    EXPECT_EQ(o.watch, c.watch) << label;
    EXPECT_EQ(o.threshold, c.threshold) << label;
    EXPECT_FALSE(o.allowPrivateRelays) << label;
  }
}

// Off by default: pool relays and blob servers on private addresses are
// the operator's explicit choice.
TEST(FlagsTest, AllowPrivateRelays) {
  std::string err;
  auto on = ParseCommandLine({"-allow-private-relays"}, err);
  ASSERT_TRUE(std::holds_alternative<Options>(on)) << err;
  EXPECT_TRUE(std::get<Options>(on).allowPrivateRelays);
  auto off = ParseCommandLine({"-allow-private-relays=false"}, err);
  ASSERT_TRUE(std::holds_alternative<Options>(off)) << err;
  EXPECT_FALSE(std::get<Options>(off).allowPrivateRelays);
}

TEST(FlagsTest, RestAfterFlags) {
  FlagSet fs("t");
  int64_t n = 0;
  fs.Int("n", &n, "a number");
  // Parsing stops at "file", the first argument that is not a flag, so the later -n lands in rest
  // and n stays 4.
  auto r = fs.Parse({"-n", "4", "file", "-n", "5"});
  EXPECT_EQ(r.outcome, FlagSet::Outcome::Ok);
  EXPECT_EQ(n, 4);
  EXPECT_EQ(r.rest, (std::vector<std::string>{"file", "-n", "5"}));
}

TEST(FlagsTest, HelpPrintsUsageWithEveryFlag) {
  // Each help spelling yields status 0 and writes the usage into out.
  for (std::string h : {"-h", "-help", "--help"}) {
    std::string out;
    auto got = ParseCommandLine({h}, out);
    ASSERT_TRUE(std::holds_alternative<int>(got)) << h;
    EXPECT_EQ(std::get<int>(got), 0) << h;
    // Non-boolean flags are listed with their value type, and boolean ones, such as -verbose, with
    // the name alone.
    for (const char* name : {"-watch string", "-memory string", "-troll-memory string", "-troll-passes int",
                             "-troll-threshold float", "-passes int", "-window int", "-workers int",
                             "-rate-limit int", "-min-content int", "-threshold float", "-max-relays int",
                             "-allow-private-relays", "-verbose", "-judge string", "-metrics string",
                             "-status-interval int", "-label-key string", "-label-namespace string"}) {
      EXPECT_NE(out.find(name), std::string::npos) << name;
    }
    // Defaults appear in parentheses, and string defaults are quoted.
    EXPECT_NE(out.find("max tokens per sample (default 500)"), std::string::npos);
    EXPECT_NE(out.find("minimum troll score to include in verdict (default 0.05)"), std::string::npos);
    EXPECT_NE(out.find("(default \".mirrow_db\")"), std::string::npos);
    EXPECT_NE(out.find("seconds between status log lines (0: none) (default 60)"), std::string::npos);
    EXPECT_NE(out.find("(default \"org.quorvel.ai-detection\")"), std::string::npos);
  }
}

}  // namespace
}  // namespace quorvel::service
