#include "probe/seqprobe.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

#include "grammar/constraint.h"
#include "grammar/test_element.h"
#include "lattice/lattice.h"
#include "probe/lattice_fixture.h"

namespace quorvel::probe {
namespace {

using quorvel::testing::Elem;

using testing::build;

struct Step {
  EventType type;
  axiom::NodeID node;
  int64_t steps;
  bool operator==(const Step&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Step& s) {
  return os << "{type " << s.type << ", node " << s.node << ", steps " << s.steps << "}";
}

TEST(SeqProbeStep, BreadthFirstFromTheCursor) {
  // 0:w1 - 1:space - 2:w2, and a longer branch 0 - 3:punct - 4:punct - 5:w3.
  auto path = build({"w1", "space", "w2", "punct", "punct", "w3"}, {{0, 1}, {1, 2}, {0, 3}, {3, 4}, {4, 5}});
  // Two w2 sites at depth 1 (first neighbour wins) and one at depth 2 listed earlier.
  // 0:w1 neighbours in order: 1:space, 2:w2, 3:w2; 1:space neighbours 4:w2.
  auto fan = build({"w1", "space", "w2", "w2", "w2"}, {{0, 1}, {0, 2}, {0, 3}, {1, 4}});
  // A triangle of vacant sites around the cursor: the search runs out of nodes.
  auto vacant = build({"w1", "", ""}, {{0, 1}, {1, 2}, {2, 0}});
  struct Case {
    std::string label;
    const lattice::Lattice* l;
    axiom::NodeID cursor;
    std::string tag;
    int64_t maxSteps;
    Step want;
  };
  const std::vector<Case> cases = {
      {"cursor site itself", path.get(), 0, "w1", 3, {EventBonded, 0, 0}},
      {"depth 1", path.get(), 0, "space", 3, {EventBonded, 1, 1}},
      {"depth 2", path.get(), 0, "w2", 3, {EventBonded, 2, 2}},
      {"beyond the limit", path.get(), 0, "w2", 2, {EventExpired, 0, 2}},
      {"depth 3 is not searched", path.get(), 0, "w3", 3, {EventExpired, 0, 3}},
      {"found with a larger limit", path.get(), 0, "w3", 4, {EventBonded, 5, 3}},
      {"limit 0 finds nothing", path.get(), 0, "w1", 0, {EventExpired, 0, 0}},
      {"absent tag", path.get(), 2, "w5", 3, {EventExpired, 0, 3}},
      {"searches back along edges", path.get(), 2, "w1", 3, {EventBonded, 0, 2}},
      {"first neighbour in list order", fan.get(), 0, "w2", 3, {EventBonded, 2, 1}},
      {"frontier runs out", vacant.get(), 0, "w2", 3, {EventExpired, 0, 3}},
      {"vacant cursor", vacant.get(), 1, "w1", 3, {EventBonded, 0, 1}},
  };
  for (const auto& c : cases) {
    auto elem = Elem(c.tag, "probed");
    Event ev = seqProbeStep(*c.l, c.l->Node(c.cursor), elem, c.maxSteps);
    EXPECT_EQ((Step{ev.Type, ev.NodeID, ev.Steps}), c.want) << c.label;
    EXPECT_EQ(ev.Element, elem) << c.label;
  }
}

TEST(SeqProbeStep, WithoutCursorUsesTheRandomWalk) {
  // Every site holds w1, so any walk finds one at once; none holds w2.
  auto l = build({"w1", "w1", "w1"}, {{0, 1}, {1, 2}});
  Event found = seqProbeStep(*l, nullptr, Elem("w1"), 3);
  EXPECT_EQ(found.Type, EventBonded);
  EXPECT_EQ(found.Steps, 0);
  EXPECT_LT(found.NodeID, 3u);
  Event missed = seqProbeStep(*l, nullptr, Elem("w2"), 3);
  EXPECT_EQ((Step{missed.Type, missed.NodeID, missed.Steps}), (Step{EventExpired, 0, 0}));

  auto single = build({"space"}, {});
  Event ev = seqProbeStep(*single, nullptr, Elem("space"), 3);
  EXPECT_EQ((Step{ev.Type, ev.NodeID, ev.Steps}), (Step{EventBonded, 0, 0}));
}

TEST(FindMatchingOccupant, BoundedWalk) {
  auto empty = lattice::New();
  EXPECT_EQ(findMatchingOccupant(*empty, "w1"), nullptr);
  auto isolated = build({"w2"}, {});
  EXPECT_EQ(findMatchingOccupant(*isolated, "w1"), nullptr);
  EXPECT_EQ(findMatchingOccupant(*isolated, "w2"), isolated->Node(0));
  // A walk over sites without the tag gives up after 100 nodes.
  auto ring = build({"w2", "w3", "w4"}, {{0, 1}, {1, 2}, {2, 0}});
  EXPECT_EQ(findMatchingOccupant(*ring, "w1"), nullptr);
  auto vacant = build({"", ""}, {{0, 1}});
  EXPECT_EQ(findMatchingOccupant(*vacant, "w1"), nullptr);
}

std::vector<Event> probeAll(const lattice::Lattice& l, const std::vector<axiom::ElementPtr>& elems,
                            int64_t maxSteps, std::stop_token stop = {}) {
  std::vector<Event> out;
  seqProbeEach(stop, l, elems, Config{.MaxSteps = maxSteps}, [&](Event&& ev) { out.push_back(std::move(ev)); });
  return out;
}

std::vector<Step> steps(const std::vector<Event>& events) {
  std::vector<Step> out;
  for (const auto& ev : events) out.push_back({ev.Type, ev.Type == EventBonded ? 0 : ev.NodeID, ev.Steps});
  return out;
}

TEST(SeqProbeEach, CursorFollowsMatchesAndMisses) {
  // Every site holds w1: random picks cannot change an outcome here.
  auto l = build({"w1", "w1", "w1", "w1"}, {{0, 1}, {1, 2}, {2, 3}});
  struct Case {
    std::string label;
    std::vector<std::string> tags;
    int64_t maxSteps;
    std::vector<Step> want;
  };
  const std::vector<Case> cases = {
      // First element by the walk; the cursor then stays on a w1 site.
      {"found keeps the cursor", {"w1", "w1", "w1"}, 3,
       {{EventBonded, 0, 0}, {EventBonded, 0, 0}, {EventBonded, 0, 0}}},
      // With limit 0 every search from a cursor misses; after the miss the walk
      // puts the cursor on a w1 site, so the third element misses again.
      {"miss moves the cursor to the missed tag", {"w1", "w1", "w1"}, 0,
       {{EventBonded, 0, 0}, {EventExpired, 0, 0}, {EventExpired, 0, 0}}},
      // No site holds w2: after its miss there is no cursor, and the next w1 is
      // found by the walk again.
      {"miss without a site clears the cursor", {"w1", "w2", "w1"}, 0,
       {{EventBonded, 0, 0}, {EventExpired, 0, 0}, {EventBonded, 0, 0}}},
      {"miss from a cursor reports the limit", {"w1", "w2", "w2", "w1"}, 3,
       {{EventBonded, 0, 0}, {EventExpired, 0, 3}, {EventExpired, 0, 0}, {EventBonded, 0, 0}}},
      {"no elements", {}, 3, {}},
  };
  for (const auto& c : cases) {
    std::vector<axiom::ElementPtr> elems;
    for (const auto& t : c.tags) elems.push_back(Elem(t, "token"));
    auto events = probeAll(*l, elems, c.maxSteps);
    EXPECT_EQ(steps(events), c.want) << c.label;
    ASSERT_EQ(events.size(), elems.size()) << c.label;
    for (size_t i = 0; i < elems.size(); ++i) EXPECT_EQ(events[i].Element, elems[i]) << c.label << " #" << i;
  }
}

// The search as the probe's contract states it, written plainly: a set of
// visited IDs, the frontier in order, neighbours appended in list order.
Step literalSearch(const lattice::Node* cursor, std::string_view tag, int64_t maxSteps) {
  std::set<axiom::NodeID> visited;
  std::vector<const lattice::Node*> frontier{cursor};
  for (int64_t depth = 0; depth < maxSteps && !frontier.empty(); ++depth) {
    std::vector<const lattice::Node*> next;
    for (const lattice::Node* n : frontier) {
      if (!visited.insert(n->ID()).second) continue;
      const axiom::Element* occ = n->OccupantView();
      if (occ != nullptr && occ->Type() == tag) return {EventBonded, n->ID(), depth};
      for (const lattice::Node* nb : n->Neighbors()) {
        if (!visited.contains(nb->ID())) next.push_back(nb);
      }
    }
    frontier = std::move(next);
  }
  return {EventExpired, 0, maxSteps};
}

// Lattices where searches revisit many nodes: a hub with thousands of
// neighbours (some linked to each other and to a second hub) and a mesh of
// degree about 40. Occupants are drawn from a few tags, some sites vacant.
std::unique_ptr<lattice::Lattice> crowded(bool hub, uint64_t seed) {
  const std::vector<std::string> tags = {"w1", "w2", "w3", "space", "punct", ""};
  std::mt19937_64 rng(seed);
  const int nodes = hub ? 1500 : 400;
  std::vector<std::string> sites;
  for (int i = 0; i < nodes; ++i) sites.push_back(tags[rng() % tags.size()]);
  std::vector<std::pair<size_t, size_t>> edges;
  if (hub) {
    for (int i = 1; i < nodes; ++i) edges.emplace_back(0, i);
    for (int i = 2; i < nodes; i += 3) edges.emplace_back(1, i);
    for (int i = 0; i < nodes; ++i) edges.emplace_back(rng() % nodes, rng() % nodes);
  } else {
    for (int i = 0; i < nodes * 20; ++i) edges.emplace_back(rng() % nodes, rng() % nodes);
  }
  return build(sites, edges);
}

TEST(SeqProbeStep, AgreesWithTheLiteralSearch) {
  const std::vector<std::string> probeTags = {"w1", "w2", "w3", "space", "punct", "w5"};
  for (bool hub : {true, false}) {
    auto l = crowded(hub, hub ? 7 : 11);
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200; ++i) {
      const lattice::Node* cursor = l->Node(rng() % l->Size());
      const std::string tag = probeTags[rng() % probeTags.size()];
      const int64_t maxSteps = static_cast<int64_t>(rng() % 5);
      Event ev = seqProbeStep(*l, cursor, Elem(tag, "t"), maxSteps);
      EXPECT_EQ((Step{ev.Type, ev.NodeID, ev.Steps}), literalSearch(cursor, tag, maxSteps))
          << (hub ? "hub" : "mesh") << " cursor " << cursor->ID() << " tag " << tag << " limit " << maxSteps;
    }
  }
}

// One probe reuses its search buffers from element to element: every search
// that starts from a known cursor (the site the previous element matched)
// gives what a fresh literal search gives, however large the search before.
TEST(SeqProbeEach, ReusedSearchBuffersAgreeWithTheLiteralSearch) {
  auto l = crowded(true, 5);
  std::mt19937_64 rng(9);
  const std::vector<std::string> probeTags = {"w1", "w2", "w3", "space", "punct", "w5"};
  std::vector<axiom::ElementPtr> elems;
  for (int i = 0; i < 300; ++i) elems.push_back(Elem(probeTags[rng() % probeTags.size()], "t"));
  for (int64_t maxSteps : {2, 3}) {
    auto events = probeAll(*l, elems, maxSteps);
    ASSERT_EQ(events.size(), elems.size());
    int checked = 0;
    for (size_t i = 1; i < events.size(); ++i) {
      if (events[i - 1].Type != EventBonded) continue;  // the cursor came from a random walk
      const Step want = literalSearch(l->Node(events[i - 1].NodeID), elems[i]->Type(), maxSteps);
      EXPECT_EQ((Step{events[i].Type, events[i].NodeID, events[i].Steps}), want) << "limit " << maxSteps << " #" << i;
      ++checked;
    }
    EXPECT_GT(checked, 50) << "limit " << maxSteps;
  }
}

TEST(SeqProbeEach, EmptyOrVacantLatticeMissesEverything) {
  auto empty = lattice::New();
  auto vacant = build({"", "", ""}, {{0, 1}, {1, 2}});
  for (const lattice::Lattice* l : {empty.get(), vacant.get()}) {
    auto events = probeAll(*l, {Elem("w1"), Elem("space"), Elem("w1")}, 3);
    EXPECT_EQ(steps(events),
              (std::vector<Step>{{EventExpired, 0, 0}, {EventExpired, 0, 0}, {EventExpired, 0, 0}}));
  }
}

TEST(SeqProbeEach, StopIsCheckedBeforeEachElement) {
  auto l = build({"w1"}, {});
  std::vector<axiom::ElementPtr> elems(5, Elem("w1"));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_TRUE(probeAll(*l, elems, 3, stopped.get_token()).empty());

  std::stop_source source;
  std::vector<Event> out;
  size_t n = seqProbeEach(source.get_token(), *l, elems, Config{.MaxSteps = 3}, [&](Event&& ev) {
    out.push_back(std::move(ev));
    if (out.size() == 2) source.request_stop();
  });
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out.size(), 2u);
}

TEST(SeqProbe, QueuesDeliverOneEventPerElement) {
  auto l = build({"w1", "space"}, {{0, 1}});
  base::BoundedQueue<axiom::ElementPtr> in(8);
  base::BoundedQueue<Event> out(8);
  std::vector<axiom::ElementPtr> elems = {Elem("w1"), Elem("space"), Elem("w5")};
  for (const auto& e : elems) in.Push(e);
  in.Close();
  SeqProbe({}, *l, in, Config{.MaxSteps = 3}, out);
  out.Close();
  std::vector<Event> events;
  while (auto ev = out.Pop()) events.push_back(std::move(*ev));
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].Type, EventBonded);  // the space site neighbours every w1 site here
  EXPECT_EQ(events[1].NodeID, 1u);
  EXPECT_EQ(events[2].Type, EventExpired);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(events[i].Element, elems[i]);
}

TEST(SeqProbe, StopWhileWaitingForAnElement) {
  auto l = build({"w1"}, {});
  base::BoundedQueue<axiom::ElementPtr> in(8);
  base::BoundedQueue<Event> out(8);
  in.Push(Elem("w1"));
  std::stop_source source;
  std::jthread probe([&] { SeqProbe(source.get_token(), *l, in, Config{.MaxSteps = 3}, out); });
  // The first element is delivered; the probe then waits on the open queue.
  auto first = out.Pop();
  ASSERT_TRUE(first.has_value());
  source.request_stop();
  probe.join();
  in.Push(Elem("w1"));
  EXPECT_EQ(out.Size(), 0u);
}

TEST(SeqProbe, StopWhileWaitingToDeliver) {
  auto l = build({"w1"}, {});
  base::BoundedQueue<axiom::ElementPtr> in(8);
  base::BoundedQueue<Event> out(1);
  for (int i = 0; i < 3; ++i) in.Push(Elem("w1"));
  std::stop_source source;
  std::jthread probe([&] { SeqProbe(source.get_token(), *l, in, Config{.MaxSteps = 3}, out); });
  // The output holds one event; the probe blocks on the second.
  while (out.Size() == 0) std::this_thread::yield();
  source.request_stop();
  probe.join();
  EXPECT_EQ(out.Size(), 1u);
}

TEST(SeqProbeEach, ConcurrentProbesLeaveTheLatticeUnchanged) {
  std::vector<std::string> tags;
  std::vector<std::pair<size_t, size_t>> edges;
  const char* pattern[] = {"w1", "space", "w3", "punct", "w2"};
  for (int i = 0; i < 50; ++i) {
    tags.push_back(pattern[i % 5]);
    edges.emplace_back(i, (i + 1) % 50);
    edges.emplace_back(i, (i + 7) % 50);
  }
  auto l = build(tags, edges);
  std::vector<axiom::ElementPtr> elems;
  for (int i = 0; i < 200; ++i) elems.push_back(Elem(pattern[(i * 3) % 5]));
  std::vector<std::jthread> threads;
  std::atomic<size_t> events = 0;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] { events += probeAll(*l, elems, 3).size(); });
  }
  threads.clear();
  EXPECT_EQ(events, 800u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(l->Node(i)->Occupant()->Type(), pattern[i % 5]);
    EXPECT_EQ(l->Node(i)->Neighbors().size(), 4u);
  }
}

}  // namespace
}  // namespace quorvel::probe
