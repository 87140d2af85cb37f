#include "train/design_model.h"

#include <gtest/gtest.h>

#include "base/read_file.h"
#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "probe/text_picks.h"
#include "train/picks.h"
#include "one_group.h"

namespace quorvel::train {
namespace {

// A seeded random design: sites and links drawn among their values.
Design randomDesign(uint64_t seed, int designed, bool vacant) {
  Design d = Design::Plain(designed, designed);
  SeededPicks rng(DeriveSeed(seed, "random design"));
  std::vector<int> c = d.Coordinates();
  for (size_t i = 0; i < c.size(); ++i) {
    auto ch = d.Choices(i);
    c[i] = ch[rng.Below(ch.size())];
    if (!vacant && c[i] == 2) c[i] = 1;
  }
  d.SetCoordinates(c);
  return d;
}

// The model gives the real walk's vote, with vacant sites or without, but
// for the rare text where a walk to a site succeeds with the probe's picks
// and not with the model's or the other way round.
TEST(DesignModel, AgreesWithTheWalk) {
  LabelledTexts texts = OneGroup({
      "Hello, world! I am 42.",
      "  --  \"quoted\" (words) ... café — naïve",
      "A sentence with extraordinarily lengthy vocabulary, and then some short ones: a b c.",
      "Q: How many Bell Labs Vice Presidents does it take to change a light bulb?  A: That's proprietary.",
      "Furthermore, comprehensive implementation strategies facilitate organizational transformation today.",
      "ok",
      "",
  });
  struct Case {
    bool vacant;
    int64_t percent;  // least share of texts whose votes agree
  };
  // Random designs are far more vacant and broken up than searched ones,
  // which makes the walks that can differ long.
  for (const Case& c : {Case{false, 97}, Case{true, 90}}) {
    const bool vacant = c.vacant;
  int64_t agree = 0, total = 0;
  for (uint64_t seed = 1; seed <= 60; ++seed) {
    for (int designed : {1, 2, 3}) {
      Design d = randomDesign(seed * 7 + designed, designed, vacant);
      std::vector<double> model = ModelVotes(d, texts, 1);
      std::vector<double> walk = JudgeDesign(d, texts, 1);
      for (size_t i = 0; i < model.size(); ++i) {
        ++total;
        agree += model[i] == walk[i];
      }
    }
  }
  EXPECT_GE(agree * 100, total * c.percent) << agree << " of " << total << (vacant ? " with" : " without")
                                     << " vacant sites";
  }
}

}  // namespace
}  // namespace quorvel::train
