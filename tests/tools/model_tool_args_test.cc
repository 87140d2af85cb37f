// The model tool's shared argument helper: file lists taken out of a
// command's arguments before its flags are parsed.
#include "quorvel_model/commands.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvel::tools {

// Declared here as well as beside the other shared helpers; a repeated
// declaration is harmless.
std::pair<std::vector<std::vector<std::string>>, std::vector<std::string>> SplitLists(
    Args args, std::initializer_list<std::string_view> names);

namespace {

using Strings = std::vector<std::string>;

// Each case pairs a command line with what SplitLists should return. A list opens at "--human" or
// "--machine", with one or two dashes, with its first path attached by "=" or not. It takes the
// words that follow until the next word beginning with a dash; "-" alone counts as a path. Every
// other word, including "--", "-h" and words before any list, stays with the flags.
TEST(SplitLists, ListsEndAtTheNextFlag) {
  struct Case {
    const char* label;
    std::vector<std::string_view> args;
    Strings human, machine, flags;
  } cases[] = {
      {"nothing", {}, {}, {}, {}},
      {"flags only", {"--passes", "3", "-threshold=0.4"}, {}, {}, {"--passes", "3", "-threshold=0.4"}},
      {"flags before the lists",
       {"--passes", "3", "--human", "a", "b", "--machine", "c"},
       {"a", "b"},
       {"c"},
       {"--passes", "3"}},
      {"flags between and after",
       {"-human", "a", "--svg", "x.svg", "--machine", "c", "d", "--repeat=2"},
       {"a"},
       {"c", "d"},
       {"--svg", "x.svg", "--repeat=2"}},
      {"a list named twice gathers both", {"--human", "a", "--machine", "m", "--human", "b"}, {"a", "b"}, {"m"}, {}},
      {"standard input is a path", {"--human", "-", "a"}, {"-", "a"}, {}, {}},
      {"attached first path", {"--human=a", "b", "--machine=c"}, {"a", "b"}, {"c"}, {}},
      {"empty list", {"--human", "--machine", "c"}, {}, {"c"}, {}},
      {"a stray word stays with the flags", {"--passes", "3", "stray", "--human", "a"}, {"a"}, {}, {"--passes", "3", "stray"}},
      {"only whole names open lists", {"--humane", "a", "--human-x", "b"}, {}, {}, {"--humane", "a", "--human-x", "b"}},
      {"-- stays with the flags", {"--human", "a", "--", "b"}, {"a"}, {}, {"--", "b"}},
      {"help goes to the flag parser", {"--human", "a", "-h"}, {"a"}, {}, {"-h"}},
  };
  for (const Case& c : cases) {
    // The names' order sets the order of the returned lists, so lists[0] is human and lists[1]
    // machine even when a name never appears.
    auto [lists, flags] = SplitLists(c.args, {"human", "machine"});
    // ASSERT rather than EXPECT, so a short result stops the case before lists[1] is indexed.
    ASSERT_EQ(lists.size(), 2u) << c.label;
    EXPECT_EQ(lists[0], c.human) << c.label;
    EXPECT_EQ(lists[1], c.machine) << c.label;
    // Flags keep their order across gaps: in "flags between and after", "--svg x.svg" from between
    // the lists and "--repeat=2" from the end come out as one sequence.
    EXPECT_EQ(flags, c.flags) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::tools
