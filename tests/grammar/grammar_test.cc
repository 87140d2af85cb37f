/*
 * Tests the Grammar rule tables NaturalText and BondEvent: which tags may neighbour which, and the
 * sorted Tags and NeighborsOf lists. It also tests the lazily built index under concurrent first
 * use. GrammarConstraint must admit by tag alone, and in context by its neighbours' tags.
 * ConstraintFactoryFor must bind its grammar, and ClassifyEvent must turn a probe event into a
 * "base.hit" or "base.miss" element.
 */
#include "grammar/grammar.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "grammar/constraint.h"
#include "grammar/event.h"
#include "grammar/test_element.h"

namespace quorvel::grammar {
namespace {

using quorvel::testing::Elem;
using Strings = std::vector<std::string>;

const Strings eventTags = {"w1.hit",   "w1.miss",    "w2.hit",    "w2.miss",   "w3.hit",
                           "w3.miss",  "w4.hit",     "w4.miss",   "w5.hit",    "w5.miss",
                           "punct.hit", "punct.miss", "space.hit", "space.miss"};

TEST(Grammar, NaturalTextNeighbours) {
  struct Case {
    std::string a, b;
    bool want;
  };
  // In NaturalText, w5 and space may not neighbour themselves, but punct and w4 may. Unknown tags,
  // the empty tag and the event tag "w1.hit" all give false.
  const std::vector<Case> cases = {
      {"w5", "w5", false},  {"space", "space", false}, {"w5", "w1", true},     {"punct", "punct", true},
      {"w1", "space", true}, {"space", "w5", true},     {"w5", "space", true}, {"w4", "w4", true},
      {"w9", "w1", false},  {"w1", "w9", false},       {"", "", false},        {"w1", "w1.hit", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NaturalText().CanNeighbor(c.a, c.b), c.want) << c.a << " / " << c.b;
  }
}

TEST(Grammar, TagsAndNeighbourLists) {
  EXPECT_EQ(NaturalText().Tags(), (Strings{"punct", "space", "w1", "w2", "w3", "w4", "w5"}));
  EXPECT_EQ(NaturalText().NeighborsOf("w5"), (Strings{"punct", "space", "w1", "w2", "w3", "w4"}));
  EXPECT_EQ(NaturalText().NeighborsOf("space"), (Strings{"punct", "w1", "w2", "w3", "w4", "w5"}));
  EXPECT_TRUE(NaturalText().NeighborsOf("nope").empty());
  EXPECT_EQ(NaturalText().Rules.size(), 7u);

  Strings sortedEvents = eventTags;
  std::sort(sortedEvents.begin(), sortedEvents.end());
  // Tags comes back sorted even though the rules are declared in another order.
  EXPECT_EQ(BondEvent().Tags(), sortedEvents);
  ASSERT_EQ(BondEvent().Rules.size(), 14u);
  for (size_t i = 0; i < eventTags.size(); ++i) {
    EXPECT_EQ(BondEvent().Rules[i].Tag, eventTags[i]);
    EXPECT_EQ(BondEvent().Rules[i].Neighbors, eventTags);
    EXPECT_EQ(BondEvent().NeighborsOf(eventTags[i]), sortedEvents);
  }
  for (const auto& a : eventTags) {
    for (const auto& b : eventTags) EXPECT_TRUE(BondEvent().CanNeighbor(a, b)) << a << " / " << b;
  }
  // "w1" has no rule in BondEvent, so it is refused even against itself.
  EXPECT_FALSE(BondEvent().CanNeighbor("w1", "w1"));
}

TEST(Grammar, IndexIsDirectionalAndMergesRepeatedRules) {
  // The two rules for "a" merge into one neighbour list. "b" appears only as a neighbour, yet it
  // is still listed in Tags.
  Grammar g({{"a", {"b"}}, {"a", {"c"}}, {"c", {"c"}}});
  EXPECT_TRUE(g.CanNeighbor("a", "b"));
  EXPECT_TRUE(g.CanNeighbor("a", "c"));
  EXPECT_FALSE(g.CanNeighbor("b", "a"));  // b has no rule of its own
  EXPECT_EQ(g.NeighborsOf("a"), (Strings{"b", "c"}));
  EXPECT_TRUE(g.NeighborsOf("b").empty());
  EXPECT_EQ(g.Tags(), (Strings{"a", "b", "c"}));
}

TEST(Grammar, ConcurrentFirstUseBuildsOneIndex) {
  // Four threads query an unbuilt grammar at once. Every answer must be right while the index is
  // built on first use.
  Grammar g({{"a", {"b"}}, {"b", {"a"}}});
  std::vector<std::jthread> threads;
  std::atomic<int> wrong = 0;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 100; ++k) {
        if (!g.CanNeighbor("a", "b") || g.CanNeighbor("a", "a")) ++wrong;
      }
    });
  }
  // Destroying the jthreads joins them, so every query has finished before wrong is read.
  threads.clear();
  EXPECT_EQ(wrong, 0);
}

TEST(GrammarConstraint, AdmitsByTagAlone) {
  // Admits compares only the element's Type with the site tag, case-sensitively. The value plays
  // no part.
  GrammarConstraint c("w2", NaturalText());
  EXPECT_EQ(c.Tag(), "w2");
  EXPECT_TRUE(c.Admits(*Elem("w2", "ab")));
  EXPECT_TRUE(c.Admits(*Elem("w2", "anything else")));
  EXPECT_FALSE(c.Admits(*Elem("w2.hit")));
  EXPECT_FALSE(c.Admits(*Elem("W2")));
}

TEST(GrammarConstraint, AdmitsInContext) {
  struct Case {
    std::string label;
    std::string siteTag;
    const Grammar* grammar;
    std::string elemTag;
    std::vector<axiom::ElementPtr> neighbours;
    bool want;
  };
  const Grammar& nt = NaturalText();
  // "x" is listed by no rule; "space" lists "w5" but a rule-less tag lists nothing.
  Grammar oneWay(std::vector<Rule>{{"a", {"b"}}});
  // The cases show the contextual rule. The tag must match, and vacant (null) neighbours are
  // skipped. With no occupied neighbour the element is admitted; otherwise one occupied neighbour
  // must pair with it, listed by either side's rule.
  const std::vector<Case> cases = {
      {"only neighbour refuses", "w5", &nt, "w5", {Elem("w5")}, false},
      {"one more neighbour allows", "w5", &nt, "w5", {Elem("w5"), Elem("space")}, true},
      {"no neighbours", "w5", &nt, "w5", {}, true},
      {"only vacant neighbours", "w5", &nt, "w5", {nullptr, nullptr}, true},
      {"vacant and refusing", "w5", &nt, "w5", {nullptr, Elem("w5")}, false},
      {"wrong tag", "w5", &nt, "w4", {}, false},
      {"unknown neighbour tag", "w1", &nt, "w1", {Elem("x")}, false},
      {"listed by the element's side", "a", &oneWay, "a", {Elem("b")}, true},
      {"listed by the neighbour's side only", "b", &oneWay, "b", {Elem("a")}, true},
      {"listed by neither side", "b", &oneWay, "b", {Elem("b")}, false},
  };
  for (const auto& c : cases) {
    GrammarConstraint gc(c.siteTag, *c.grammar);
    EXPECT_EQ(gc.AdmitsInContext(*Elem(c.elemTag), c.neighbours), c.want) << c.label;
  }
}

TEST(GrammarConstraint, FactoriesUseTheirGrammar) {
  // The factory must hand back a GrammarConstraint that refers to the very grammar object it was
  // given, as the address check at 393 shows.
  auto word = ConstraintFactoryFor(NaturalText());
  auto c = word("w5");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->Tag(), "w5");
  auto* gc = dynamic_cast<const GrammarConstraint*>(c.get());
  ASSERT_NE(gc, nullptr);
  EXPECT_EQ(&gc->grammar(), &NaturalText());
  EXPECT_EQ(ConstraintFactoryFor(BondEvent())("w1.hit")->Tag(), "w1.hit");
}

TEST(ClassifyEvent, TagsFromTypeAndBase) {
  struct Case {
    std::string label;
    probe::EventType type;
    axiom::ElementPtr element;
    std::string want;
  };
  // The base is the element's Type up to its first dot. EventBonded adds ".hit" and any other type
  // adds ".miss". A null element uses the base "unk".
  const std::vector<Case> cases = {
      {"found token", probe::EventBonded, Elem("w4", "longer"), "w4.hit"},
      {"missed token", probe::EventExpired, Elem("w4", "longer"), "w4.miss"},
      {"missed event keeps the base only", probe::EventExpired, Elem("w4.hit"), "w4.miss"},
      {"found event keeps the base only", probe::EventBonded, Elem("punct.miss"), "punct.hit"},
      {"only the first dot counts", probe::EventBonded, Elem("a.b.c"), "a.hit"},
      {"any other code counts as a miss", probe::EventType{1}, Elem("space"), "space.miss"},
      {"no element", probe::EventBonded, nullptr, "unk.hit"},
      {"no element, missed", probe::EventExpired, nullptr, "unk.miss"},
  };
  for (const auto& c : cases) {
    // The last field is the step count that ClassifyEvent puts in the element's value, as the test
    // at 420 checks.
    probe::Event ev{c.type, 7, c.element, 1};
    EXPECT_EQ(ClassifyEvent(ev)->Type(), c.want) << c.label;
  }
}

TEST(ClassifyEvent, ValueIsTheStepCount) {
  probe::Event ev{probe::EventBonded, 3, Elem("w1"), 2};
  EXPECT_EQ(ClassifyEvent(ev)->Value(), axiom::ElementValue(int64_t{2}));
}

}  // namespace
}  // namespace quorvel::grammar
