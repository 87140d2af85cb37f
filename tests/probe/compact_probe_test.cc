// The probe over a compact lattice against the probe over the node graph it
// was made from: for the same random picks, the same events, element by
// element, on grown lattices and on hostile shapes.
#include "probe/compact_probe.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "grammar/test_element.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"
#include "probe/lattice_fixture.h"
#include "probe/text_picks.h"
#include "spore/spore.h"

namespace quorvel::probe {
namespace {

using quorvel::testing::Elem;

const std::vector<std::string> kTags = {"w1", "w2", "w3", "space", "punct"};

struct Shape {
  std::string label;
  std::unique_ptr<lattice::Lattice> l;
};

using testing::build;

std::vector<Shape> shapes() {
  std::mt19937 rng(7);
  auto tagAt = [&](size_t i) { return kTags[(i * 7 + rng() % 2) % kTags.size()]; };
  std::vector<Shape> out;

  // Grown as trained lattices are: a spore nucleated under the grammar, most
  // sites occupied by their own tag, some left vacant.
  {
    spore::Spore sp;
    sp.TypeSignature = {{"w1", 6}, {"w2", 14}, {"w3", 12}, {"punct", 10}, {"space", 46}};
    spore::ChaCha8Rand::Seed seed{};
    seed.fill(3);
    const grammar::Grammar& g = grammar::NaturalText();
    auto l = sp.NucleateGrammar(
        600, [&g](std::string_view a, std::string_view b) { return g.CanNeighbor(a, b); }, seed,
        grammar::ConstraintFactoryFor(g));
    for (lattice::Node* n : l->Nodes()) {
      if (rng() % 5 == 0) continue;
      n->ForceOccupant(Elem(std::string(n->Constraints().at(0)->Tag())), 1);
    }
    out.push_back({"grown", std::move(l)});
  }
  // A hub linked to every leaf, the leaves in a ring.
  {
    std::vector<std::string> tags{"w1"};
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t i = 1; i <= 400; ++i) {
      tags.push_back(tagAt(i));
      edges.emplace_back(0, i);
      if (i > 1) edges.emplace_back(i - 1, i);
    }
    out.push_back({"hub", build(tags, edges)});
  }
  // Every pair linked.
  {
    std::vector<std::string> tags;
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t i = 0; i < 40; ++i) {
      tags.push_back(tagAt(i));
      for (size_t j = 0; j < i; ++j) edges.emplace_back(j, i);
    }
    out.push_back({"dense", build(tags, edges)});
  }
  // Sparse random links, a third of the sites vacant, some isolated.
  {
    std::vector<std::string> tags;
    std::vector<std::pair<size_t, size_t>> edges;
    for (size_t i = 0; i < 300; ++i) tags.push_back(i % 3 == 0 ? "" : tagAt(i));
    for (size_t k = 0; k < 250; ++k) edges.emplace_back(rng() % 300, rng() % 300);
    out.push_back({"sparse with vacancies", build(tags, edges)});
  }
  out.push_back({"all vacant", build({"", "", "", ""}, {{0, 1}, {1, 2}, {2, 3}})});
  out.push_back({"isolated sites", build({"w1", "w2", "w3"}, {})});
  out.push_back({"empty", lattice::New()});
  return out;
}

struct Got {
  bool found;
  axiom::NodeID node;
  int64_t steps;
  bool operator==(const Got&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{found " << g.found << ", node " << g.node << ", steps " << g.steps << "}";
}

TEST(CompactProbe, SameEventsAsTheNodeGraphForTheSamePicks) {
  std::mt19937 rng(11);
  // "w5" is held by no site of any shape: it is searched for and never found.
  std::vector<std::string> stream = kTags;
  stream.push_back("w5");
  for (const Shape& s : shapes()) {
    const lattice::Compact c = lattice::Compact::From(*s.l).value();
    ASSERT_EQ(c.Size(), s.l->Size()) << s.label;
    for (int64_t maxSteps : {0, 1, 3, 5}) {
      std::vector<axiom::ElementPtr> elems;
      for (int i = 0; i < 400; ++i) elems.push_back(Elem(stream[rng() % stream.size()]));
      const std::string seed = s.label + std::to_string(maxSteps);
      TextPicks graphPicks(seed), compactPicks(seed);

      std::vector<Got> want;
      seqProbeEach({}, *s.l, elems, Config{.MaxSteps = maxSteps},
                   [&](Event&& ev) { want.push_back({ev.Type == EventBonded, ev.NodeID, ev.Steps}); }, graphPicks);
      std::vector<Got> got;
      CompactScratch scratch;
      CompactProbe<TextPicks> probe(c, maxSteps, compactPicks, scratch);
      for (const auto& e : elems) {
        CompactEvent ev = probe.Next(c.FindTag(e->Type()));
        got.push_back({ev.Found, ev.Node, ev.Steps});
      }
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], want[i]) << s.label << ", max steps " << maxSteps << ", element " << i << " ("
                                   << elems[i]->Type() << ")";
      }
      // Both drew the same number of picks.
      EXPECT_EQ(graphPicks.Next(), compactPicks.Next()) << s.label;
    }
  }
}

// One step from every cursor, for every tag and depth limit, on each shape.
TEST(CompactProbe, EveryStepFromEveryCursorMatches) {
  for (const Shape& s : shapes()) {
    const lattice::Compact c = lattice::Compact::From(*s.l).value();
    TextPicks picks("unused: a step from a cursor draws nothing");
    CompactScratch scratch;
    for (int64_t maxSteps : {0, 1, 2, 3, 4}) {
      CompactProbe<TextPicks> probe(c, maxSteps, picks, scratch);
      for (size_t at = 0; at < std::min<size_t>(s.l->Size(), 120); ++at) {
        probe.SetCursor(static_cast<uint32_t>(at));
        for (const char* tag : {"w1", "w2", "space", "w5"}) {
          Event want = seqProbeStep(*s.l, s.l->Node(at), Elem(tag), maxSteps);
          CompactEvent got = probe.Step(c.FindTag(tag));
          ASSERT_EQ((Got{got.Found, got.Node, got.Steps}), (Got{want.Type == EventBonded, want.NodeID, want.Steps}))
              << s.label << ", cursor " << at << ", tag " << tag << ", max steps " << maxSteps;
        }
      }
    }
  }
}

TEST(CompactProbe, SearchesStayCorrectAcrossLatticesOfOtherSizes) {
  // One scratch serves a large lattice, then a small one, then the large one
  // again: stamps left by one search never count as visits in the next.
  auto big = build({"w1", "w2", "w2", "w2", "w3"}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  auto small = build({"w1", "w3"}, {{0, 1}});
  const lattice::Compact cb = lattice::Compact::From(*big).value();
  const lattice::Compact cs = lattice::Compact::From(*small).value();
  TextPicks picks("x");
  CompactScratch scratch;
  for (int round = 0; round < 3; ++round) {
    CompactProbe<TextPicks> pb(cb, 3, picks, scratch);
    pb.SetCursor(0);
    EXPECT_EQ(pb.Step(cb.FindTag("w2")).Steps, 1);
    EXPECT_EQ(pb.Step(cb.FindTag("w1")).Steps, 0);
    CompactProbe<TextPicks> ps(cs, 3, picks, scratch);
    ps.SetCursor(0);
    CompactEvent ev = ps.Step(cs.FindTag("w3"));
    EXPECT_TRUE(ev.Found);
    EXPECT_EQ(ev.Node, 1u);
  }
}

}  // namespace
}  // namespace quorvel::probe
