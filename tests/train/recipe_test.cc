/*
 * Tests that a Recipe's design and provenance survive EncodeRecipe followed by ParseRecipe, and
 * that a design's coordinate view rebuilds the same design. It also checks that ParseRecipe
 * refuses text in which one line of a good encoding was altered.
 */
#include "train/recipe.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::train {
namespace {

// Tag indices of a first designed pass.
constexpr size_t kW1 = 0, kPunct = 5, kSpace = 6;

// Both directions are set because the parser refuses a one-way link.
void setLink(DesignedPass& p, size_t a, size_t b, uint8_t v) { p.link[a][b] = p.link[b][a] = v; }

TEST(Recipe, RoundTripsEverySetting) {
  Recipe r;
  r.design = Design::Plain(5, 3);
  r.design.designed[0].present[kPunct] = 0;
  setLink(r.design.designed[0], kW1, kSpace, 2);
  setLink(r.design.designed[1], 3, 12, 0);
  setLink(r.design.designed[2], 0, 13, 2);
  r.design.designed[2].present[7] = 0;
  r.provenance = {{"corpus", "en_posts abc123"}, {"objective", "within the limits: 51%"}};
  auto back = ParseRecipe(EncodeRecipe(r));
  ASSERT_TRUE(back.has_value()) << back.error().Text();
  EXPECT_EQ(back->design, r.design);
  EXPECT_EQ(back->provenance, r.provenance);
  // The coordinate view is the same design.
  Design d = Design::Plain(5, 3);
  d.SetCoordinates(r.design.Coordinates());
  EXPECT_EQ(d, r.design);
  // Coordinates run 7 site values and then 21 links for the first designed pass, so the next pass
  // starts at index 28. The count is 7 + 21 + 2 * (14 + 91) = 238, and 21 and 91 are the numbers
  // of pairs among 7 and 14 tags.
  EXPECT_EQ(d.CoordinateCount(), 7 + 21 + 2 * (14 + 91));
  EXPECT_EQ(d.CoordinateName(7), "pass 3 link w1~w2");
  EXPECT_EQ(d.CoordinateName(28 + 1), "pass 4 site w1.miss");
}

TEST(Recipe, RefusesBrokenRecipes) {
  // Each case replaces the first occurrence of from in a good encoding with to. An empty to
  // deletes a whole line. from must be found, so these cases follow the encoder's exact layout.
  const std::string good = EncodeRecipe(Recipe{Design::Plain(8, 2), {}});
  struct Case {
    std::string what, from, to;
  };
  const Case cases[] = {
      {"link out of range", "pass 1 link w2 1 0 1", "pass 1 link w2 1 0 3"},
      {"one-way link", "pass 1 link w2 1 0 1", "pass 1 link w2 0 0 1"},
      {"link to itself", "pass 1 link w2 1 0 1", "pass 1 link w2 1 1 1"},
      {"too few values", "pass 1 sites 1 1 1 1 1 1 1", "pass 1 sites 1 1 1 1 1 1"},
      {"site not 0 or 1", "pass 1 sites 1 1 1 1 1 1 1", "pass 1 sites 1 1 2 1 1 1 1"},
      {"unknown tag", "pass 2 link w1.miss", "pass 2 link w1.maybe"},
      {"class tag in an event pass", "pass 2 link w1.miss", "pass 2 link w1"},
      {"pass beyond the designed", "pass 2 sites", "pass 3 sites"},
      {"repeated row", "pass 1 link w3 1 1 0", "pass 1 link w2 1 0 1"},
      {"unknown setting", "designed 2", "designed 2\nfill 0.5"},
      {"missing sites line", "pass 2 sites 1 1 1 1 1 1 1 1 1 1 1 1 1 1\n", ""},
      {"missing link line", "pass 1 link w4 1 1 1 0 1 1 1\n", ""},
      {"missing designed", "designed 2\n", ""},
      {"more designed than passes", "passes 8", "passes 1"},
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

}  // namespace
}  // namespace quorvel::train
