#include "train/design.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "mindsicle/mindsicle.h"
#include "probe/text_picks.h"
#include "train/design_search.h"
#include "train/stats.h"
#include "one_group.h"

namespace quorvel::train {
namespace {

// Tag indices of a first designed pass.
constexpr size_t kW1 = 0, kW2 = 1, kW3 = 2, kW4 = 3, kPunct = 5, kSpace = 6;

void setLink(DesignedPass& p, size_t a, size_t b, uint8_t v) { p.link[a][b] = p.link[b][a] = v; }

// Relays find every token, so the designed passes at the end of a chain see
// every token as a hit of its class.
TEST(DesignedChain, RelaysFindEveryToken) {
  const Chain chain = BuildDesignedChain(Design::Plain(4, 1));
  ASSERT_EQ(chain.size(), 4u);
  for (std::string_view text : {"Hello, world! I am 42.", "  --  \"quoted\" (words) ... café — naïve",
                                "A sentence with extraordinarily lengthy vocabulary."}) {
    auto tokens = enzyme::Text().Classes(text, 500);
    probe::TextPicks picks(text);
    auto tally = grammar::WalkChain({}, Compacted(chain), tokens, kProbeSteps, picks);
    for (size_t p = 0; p + 1 < tally.Passes.size(); ++p) {
      EXPECT_EQ(tally.Passes[p].Bonded, tally.Passes[p].Total) << text << " pass " << p + 1;
    }
  }
}

// The last pass of a one-pass chain: the tally of walking `text` through it.
grammar::ChainTally walkOne(const DesignedPass& p, std::string_view text) {
  Design d = Design::Plain(1, 1);
  d.designed[0] = p;
  auto tokens = enzyme::Text().Classes(text, 500);
  probe::TextPicks picks(text);
  return grammar::WalkChain({}, Compacted(BuildDesignedChain(d)), tokens, kProbeSteps, picks);
}

// One site per tag makes the walk independent of the picks: the step from
// one token to the next is found at the distance between their sites, or
// missed beyond two edges.
TEST(DesignedChain, LinksSetTheDepthOfEachStep) {
  struct Case {
    const char* what;
    uint8_t wordSpace, spaceWord3;  // links w2~space and space~w3
    int64_t found, steps, missed;
  };
  // "ab cdef": w2, space, w3. The first token is found where it stands.
  const Case cases[] = {
      {"edges", 1, 1, 3, 0 + 1 + 1, 0},
      {"vacant sites", 2, 2, 3, 0 + 2 + 2, 0},
      {"a shared neighbour", 1, 0, 3, 0 + 1 + 2, 0},  // space - w2... w3 through w1
      {"out of reach", 2, 0, 2, 0 + 2, 1},
  };
  for (const Case& c : cases) {
    // Only the tags of the text (and w1 as a go-between) have sites.
    DesignedPass p = DesignedPass::Plain(kClassTags);
    for (size_t a = 0; a < kClassTags; ++a) {
      p.present[a] = a == kW1 || a == kW2 || a == kW3 || a == kSpace;
      for (size_t b = 0; b < kClassTags; ++b) {
        if (a != b) setLink(p, a, b, 0);
      }
    }
    setLink(p, kW2, kSpace, c.wordSpace);
    setLink(p, kSpace, kW3, c.spaceWord3);
    if (c.spaceWord3 == 0 && c.wordSpace == 1) {
      setLink(p, kSpace, kW1, 1);
      setLink(p, kW1, kW3, 1);
    }
    auto tally = walkOne(p, "ab cdef");
    EXPECT_EQ(tally.Passes.back().Bonded, c.found) << c.what;
    EXPECT_EQ(tally.FoundSteps, c.steps) << c.what;
    EXPECT_EQ(tally.Missed, c.missed) << c.what;
  }
}

// A tag without a site always misses, which makes the long-miss share a
// density: long words among the tokens chosen to miss.
TEST(DesignedChain, AbsentTagsAlwaysMiss) {
  DesignedPass p = DesignedPass::Plain(kClassTags);
  p.present[kPunct] = 0;
  p.present[kW4] = 0;
  // w4, punct, space, w4, punct, space, w2, punct: 5 misses, 2 of them long.
  auto tally = walkOne(p, "abcdef, ghijkl. ab!");
  EXPECT_EQ(tally.Missed, 5);
  EXPECT_EQ(tally.LongMissed, 2);
  // A token after a miss is found where it stands; only the word after the
  // last space is found one edge on.
  EXPECT_EQ(tally.FoundSteps, 1);
  grammar::Verdict v = grammar::Score(tally);
  EXPECT_DOUBLE_EQ(v.LongMissRate, 0.4);
}

}  // namespace
}  // namespace quorvel::train

namespace quorvel::train {
namespace {

// The search is a function of its texts, options and seed: the thread
// count changes nothing.
TEST(DesignSearch, SameSeedSameDesignOnAnyThreadCount) {
  LabelledTexts machine = OneGroup({
      "Furthermore, comprehensive implementation strategies facilitate organizational transformation today.",
      "Here is a quick overview of the key considerations you should keep in mind when planning your trip.",
      "Absolutely love this idea, and honestly it is something more communities should try this year.",
  });
  LabelledTexts human = OneGroup({
      "\"Is that a real poncho or is that a Sears poncho?\" -- Frank Zappa, \"Camarillo Brillo\"",
      "Q: How many Bell Labs Vice Presidents does it take to change a light bulb?  A: That's proprietary.",
      "You will be successful in your work.  (But don't count on it...)",
  });
  SearchOptions opt;
  opt.seed = 7;
  opt.restarts = 1;
  opt.maxSweeps = 1;
  opt.threads = 1;
  SearchResult one = SearchDesign(machine, human, opt);
  opt.threads = 2;
  SearchResult two = SearchDesign(machine, human, opt);
  EXPECT_EQ(one.best, two.best);
  EXPECT_EQ(one.score.score, two.score.score);
  EXPECT_EQ(one.evaluations, two.evaluations);
}

// The limits are Wilson upper bounds of the register's limit: a
// conversational collection may publish up to 0.5% (its texts of 100+ bytes
// have no band limit of their own), a reference collection 2%.
TEST(DesignSearch, FreeThresholdKeepsTheRegistersWilsonBound) {
  struct Case {
    bool reference;
    double limit;
  };
  for (const Case& c : {Case{false, 0.005}, Case{true, 0.02}}) {
    LabelledTexts human;
    human.groupNames = {"a"};
    human.groupReference = {c.reference};
    for (int i = 0; i < 1000; ++i) {
      human.texts.push_back(std::string(150, 'x'));
      human.group.push_back(0);
    }
    std::vector<double> votes(1000);
    for (int i = 0; i < 1000; ++i) votes[i] = i / 1000.0;
    const double tau = FreeThreshold(human, votes);
    int64_t published = 0;
    for (double v : votes) published += v >= tau;
    EXPECT_LE(WilsonShare(published, 1000).high, c.limit) << c.reference;
    EXPECT_GT(WilsonShare(published + 1, 1000).high, c.limit) << c.reference;
  }
}

}  // namespace
}  // namespace quorvel::train
