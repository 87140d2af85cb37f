#include "train/design.h"

#include <gtest/gtest.h>

#include <stop_token>

#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "mindsicle/mindsicle.h"
#include "probe/text_picks.h"
#include "train/design_search.h"

namespace quorvel::train {
namespace {

TEST(Recipe, RoundTripsEverySetting) {
  Recipe r;
  r.design.passes = 5;
  r.design.spaceDist = {1, 2, 1, 2, 2};
  r.design.link[0] = {0, 1, 2, 0, 1};
  r.design.link[4] = {2, 2, 0, 1, 0};
  r.design.punctDist = {0, 1, 2, 1, 0};
  r.design.sentenceLink = {1, 0, 2, 2, 1};
  r.design.punctSpace = 2;
  r.provenance = {{"corpus", "en_posts abc123"}, {"objective", "within the limits: 51%"}};
  auto back = ParseRecipe(EncodeRecipe(r));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->design, r.design);
  EXPECT_EQ(back->provenance, r.provenance);
  // The coordinate view is the same design.
  Design d;
  d.SetCoordinates(r.design.Coordinates());
  d.passes = r.design.passes;
  EXPECT_EQ(d, r.design);
}

TEST(Recipe, RefusesBrokenRecipes) {
  const std::string good = EncodeRecipe(Recipe{});
  struct Case {
    std::string what, from, to;
  };
  const Case cases[] = {
      {"distance out of range", "space-dist 1 1 1 1 1", "space-dist 1 1 3 1 1"},
      {"too few values", "punct-dist 1 1 1 1 1", "punct-dist 1 1 1 1"},
      {"link to itself", "link w2 0 0 0 0 0", "link w2 0 1 0 0 0"},
      {"unknown setting", "punct-space 1", "punct-space 1\nfill 0.5"},
      {"missing setting", "punct-space 1\n", ""},
      {"missing link line", "link w4 0 0 0 0 0\n", ""},
      {"passes out of range", "passes 8", "passes 0"},
      {"not a number", "passes 8", "passes eight"},
  };
  for (const Case& c : cases) {
    std::string text = good;
    size_t at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    text.replace(at, c.from.size(), c.to);
    EXPECT_FALSE(ParseRecipe(text).has_value()) << c.what;
  }
}

// Relays find every token, so the designed lattice at the end of a chain
// sees every token as a hit of its class.
TEST(DesignedChain, RelaysFindEveryToken) {
  Design d;
  d.passes = 4;
  const Chain chain = BuildDesignedChain(d);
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

axiom::ElementPtr token(std::string tag) { return std::make_shared<mindsicle::FrozenElement>(std::move(tag), "x"); }

// Word sites come first (ids 0 to 4 for w1 to w5), then their space sites
// (5 to 9): a search from a known site is a plain breadth-first search, no
// random pick involved.
constexpr axiom::NodeID kWord2 = 1, kSpaceOfWord2 = 6;

// The distance from the space after a word to the next word decides whether
// the next word is found, and how deep.
TEST(DesignedChain, LinksSetWhatTheNextWordMeets) {
  struct Case {
    int link;
    bool hit;
    int64_t steps;
  };
  const Case cases[] = {{0, false, 3}, {1, true, 1}, {2, true, 2}};
  for (const Case& c : cases) {
    Design d;
    d.passes = 2;
    d.link[1][2] = c.link;  // after a w2 word and a space, a w3 word
    const Chain chain = BuildDesignedChain(d);
    const lattice::Lattice& l = *chain.back();
    probe::Event space = probe::seqProbeStep(l, l.Node(kWord2), token("space.hit"), kProbeSteps);
    EXPECT_EQ(space.Type, probe::EventBonded) << c.link;  // its own space site, one edge away
    EXPECT_EQ(space.NodeID, kSpaceOfWord2) << c.link;
    EXPECT_EQ(space.Steps, 1) << c.link;
    probe::Event next = probe::seqProbeStep(l, l.Node(kSpaceOfWord2), token("w3.hit"), kProbeSteps);
    EXPECT_EQ(next.Type == probe::EventBonded, c.hit) << c.link;
    EXPECT_EQ(next.Steps, c.steps) << c.link;
  }
}

// A word's own space site may be two edges away; the same word after it is
// then found two edges back.
TEST(DesignedChain, SpaceDistanceSetsTheDepthOfRepeats) {
  Design d;
  d.passes = 1;
  d.spaceDist[1] = 2;
  const Chain chain = BuildDesignedChain(d);
  const lattice::Lattice& l = *chain.back();
  probe::Event space = probe::seqProbeStep(l, l.Node(kWord2), token("space"), kProbeSteps);
  ASSERT_EQ(space.Type, probe::EventBonded);
  EXPECT_EQ(space.Steps, 2);
  probe::Event again = probe::seqProbeStep(l, l.Node(space.NodeID), token("w2"), kProbeSteps);
  EXPECT_EQ(again.Type, probe::EventBonded);
  EXPECT_EQ(again.NodeID, kWord2);
  EXPECT_EQ(again.Steps, 2);
}

// Punctuation after a word is found at the word's punctuation distance, or
// missed when the word has no punctuation site.
TEST(DesignedChain, PunctuationDistancePerWordClass) {
  for (int dist : {0, 1, 2}) {
    Design d;
    d.passes = 1;
    d.punctDist[1] = dist;
    const Chain chain = BuildDesignedChain(d);
    const lattice::Lattice& l = *chain.back();
    probe::Event p = probe::seqProbeStep(l, l.Node(kWord2), token("punct"), kProbeSteps);
    EXPECT_EQ(p.Type == probe::EventBonded, dist != 0) << dist;
    EXPECT_EQ(p.Steps, dist == 0 ? 3 : dist) << dist;
  }
}

}  // namespace
}  // namespace quorvel::train

namespace quorvel::train {
namespace {

LabelledTexts labelled(std::vector<std::string> texts) {
  LabelledTexts l;
  l.groupNames = {"only"};
  for (auto& t : texts) {
    l.texts.push_back(std::move(t));
    l.group.push_back(0);
  }
  l.Prepare();
  return l;
}

// The search is a function of its texts, options and seed: the thread
// count changes nothing.
TEST(DesignSearch, SameSeedSameDesignOnAnyThreadCount) {
  LabelledTexts machine = labelled({
      "Furthermore, comprehensive implementation strategies facilitate organizational transformation today.",
      "Here is a quick overview of the key considerations you should keep in mind when planning your trip.",
      "Absolutely love this idea, and honestly it is something more communities should try this year.",
  });
  LabelledTexts human = labelled({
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

// The limits are Wilson upper bounds: with 0 of n human texts published the
// bound only falls below 1% from about 380 texts on, so a small collection
// is judged only pooled with the rest.
TEST(DesignSearch, FreeThresholdKeepsTheWilsonBound) {
  LabelledTexts human;
  human.groupNames = {"a"};
  for (int i = 0; i < 1000; ++i) {
    human.texts.push_back(std::string(150, 'x'));  // the 100-279 band: limit 1%
    human.group.push_back(0);
  }
  std::vector<double> votes(1000);
  for (int i = 0; i < 1000; ++i) votes[i] = i / 1000.0;
  const double tau = FreeThreshold(human, votes);
  int64_t published = 0;
  for (double v : votes) published += v >= tau;
  EXPECT_LE(WilsonShare(published, 1000).high, 0.01);
  EXPECT_GT(WilsonShare(published + 1, 1000).high, 0.01);
}

}  // namespace
}  // namespace quorvel::train
