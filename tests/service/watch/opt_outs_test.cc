/*
 * Tests OptOuts, which takes kind-10000 lists one at a time and remembers, per author, the newest
 * list's creation time and whether it names the operator in a "p" tag. Take reports the change,
 * and only OptedOut and OptedIn bump Version. Size counts only authors currently opted out. A
 * bounded instance refuses new opt-outs when full unless it can drop the record of someone who
 * opted back in.
 */
#include "service/watch/opt_outs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quorvel::service {
namespace {

const std::string kOperator(64, 'a');

std::string author(char c) { return std::string(64, c); }

// A mute list by `who` at `time`, naming the operator or not.
nostr::Event muteList(const std::string& who, int64_t time, bool namesOperator) {
  nostr::Event ev;
  ev.Kind = 10000;
  ev.Pubkey = who;
  ev.CreatedAt = time;
  // Every list carries an unrelated "p" and a "t" tag, so only the operator's own "p" tag decides
  // the outcome.
  ev.Tags = nostr::Tags{{"p", std::string(64, 'e')}, {"t", "spam"}};
  if (namesOperator) ev.Tags->push_back({"p", kOperator});
  return ev;
}

TEST(OptOutsTest, TheNewestListPerAuthorWins) {
  using C = OptOuts::Change;
  struct Step {
    nostr::Event list;
    C change;
    bool optedOut;  // the list's author afterwards
    size_t size;
  };
  // A contact list naming the operator is ignored because of its kind alone.
  nostr::Event otherKind = muteList(author('b'), 50, true);
  otherKind.Kind = 3;
  nostr::Event word = muteList(author('b'), 50, false);
  // The operator's key under a "word" tag does not count; only "p" tags do.
  word.Tags->push_back({"word", kOperator});  // names it, but not as a person
  const Step steps[] = {
      {muteList(author('b'), 100, false), C::None, false, 0},  // not named: nothing kept
      {otherKind, C::None, false, 0},                          // a contact list is no mute list
      {word, C::None, false, 0},
      {muteList(author('b'), 100, true), C::OptedOut, true, 1},
      {muteList(author('b'), 90, false), C::None, true, 1},   // older: changes nothing
      {muteList(author('b'), 100, false), C::None, true, 1},  // not newer either
      {muteList(author('c'), 10, true), C::OptedOut, true, 2},
      {muteList(author('b'), 120, true), C::None, true, 2},   // still muted
      {muteList(author('b'), 130, false), C::OptedIn, false, 1},
      {muteList(author('b'), 125, true), C::None, false, 1},  // a late older list
      {muteList(author('b'), 140, true), C::OptedOut, true, 2},
  };
  // The steps share one instance, so each expectation depends on the ones before it.
  OptOuts optOuts(kOperator);
  int i = 0;
  for (const auto& s : steps) {
    uint64_t before = optOuts.Version();
    EXPECT_EQ(optOuts.Take(s.list), s.change) << "step " << i;
    EXPECT_EQ(optOuts.Contains(s.list.Pubkey), s.optedOut) << "step " << i;
    EXPECT_EQ(optOuts.Size(), s.size) << "step " << i;
    // Version must move exactly when the step opts someone out or in, never on None.
    EXPECT_EQ(optOuts.Version() != before, s.change == C::OptedOut || s.change == C::OptedIn) << "step " << i;
    ++i;
  }
  // Authors gives no particular order, so the result is sorted before comparing.
  auto authors = optOuts.Authors(10);
  std::sort(authors.begin(), authors.end());
  EXPECT_EQ(authors, (std::vector<std::string>{author('b'), author('c')}));
  // The argument caps the count: two authors are opted out, one is returned.
  EXPECT_EQ(optOuts.Authors(1).size(), 1u);
  // A key that is not 64 hex digits is simply not contained.
  EXPECT_FALSE(optOuts.Contains("not hex"));
}

// A capacity of 2: b and c fill it, so d is Refused. After b opts back in, b's record is the one
// dropped to admit d; size stays 2.
TEST(OptOutsTest, FullMemoryForgetsThoseWhoOptedBackInThenRefuses) {
  OptOuts optOuts(kOperator, 2);
  EXPECT_EQ(optOuts.Take(muteList(author('b'), 1, true)), OptOuts::Change::OptedOut);
  EXPECT_EQ(optOuts.Take(muteList(author('c'), 1, true)), OptOuts::Change::OptedOut);
  EXPECT_EQ(optOuts.Take(muteList(author('d'), 1, true)), OptOuts::Change::Refused);
  EXPECT_FALSE(optOuts.Contains(author('d')));
  EXPECT_EQ(optOuts.Take(muteList(author('b'), 2, false)), OptOuts::Change::OptedIn);
  // b's record makes room for d.
  EXPECT_EQ(optOuts.Take(muteList(author('d'), 1, true)), OptOuts::Change::OptedOut);
  EXPECT_TRUE(optOuts.Contains(author('d')));
  EXPECT_TRUE(optOuts.Contains(author('c')));
  EXPECT_EQ(optOuts.Size(), 2u);
}

}  // namespace
}  // namespace quorvel::service
