// Races between writers and readers of one lattice. Meant to run under
// ThreadSanitizer as well as plainly; no outcome depends on a random pick.
#include "lattice/lattice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <set>
#include <thread>

#include "base/random.h"
#include "lattice/fixtures.h"

namespace quorvel::lattice {
namespace {

using testing::Any;
using testing::E;

// Every edge is listed on both sides, once, and never as a self-loop.
void expectSymmetric(const Lattice& lat) {
  for (Node* n : lat.Nodes()) {
    // Each node's list is read once, so the inner checks walk a fixed list even if the node
    // changes meanwhile.
    NeighborList ns = n->Neighbors();
    std::set<Node*> seen;
    for (Node* m : ns) {
      EXPECT_NE(m, n) << "self-loop at " << n->ID();
      // insert reports false on a repeat, which catches an edge stored twice on one side.
      EXPECT_TRUE(seen.insert(m).second) << "duplicate " << m->ID() << " at " << n->ID();
      auto back = m->Neighbors();
      EXPECT_NE(std::find(back.begin(), back.end(), n), back.end())
          << n->ID() << " lists " << m->ID() << " but not the other way";
    }
  }
}

TEST(LatticeConcurrencyTest, OverlappingConnectsAndDisconnects) {
  auto lat = New();
  constexpr int kNodes = 6;
  for (int i = 0; i < kNodes; ++i) lat->AddNode({Any()});
  constexpr int kThreads = 4;
  // All workers block on the latch and start together, so their Connect and Disconnect calls
  // overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 3000; ++i) {
        // Every pair in both argument orders, so opposite lock orders would deadlock.
        Node* a = lat->Node(base::RandomBelow(kNodes));
        Node* b = lat->Node(base::RandomBelow(kNodes));
        // About one operation in three disconnects, and adding t staggers which iterations do so
        // across threads; a and b may be the same node, which exercises self-loop rejection under
        // contention.
        if ((i + t) % 3 == 0) {
          Lattice::Disconnect(a, b);
        } else {
          Lattice::Connect(a, b);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  expectSymmetric(*lat);
}

TEST(LatticeConcurrencyTest, TwoBondsRaceForOneNode) {
  // Repeating with a fresh lattice gives the two Bond calls many chances to interleave
  // differently.
  for (int round = 0; round < 200; ++round) {
    auto lat = New();
    // A contextual constraint makes Bond gather neighbour occupants first.
    Node* n = lat->AddNode({Any(), std::make_shared<testing::ContextConstraint>(true)});
    Node* m = lat->AddNode({Any()});
    Lattice::Connect(n, m);
    auto e0 = E("w1", "0");
    auto e1 = E("w1", "1");
    std::atomic<int> wins{0};
    // Three parties: both bonders and the reader are released together.
    std::latch start(3);
    auto bond = [&](axiom::ElementPtr e) {
      start.arrive_and_wait();
      if (n->Bond(e)) ++wins;
    };
    std::thread t0(bond, e0), t1(bond, e1);
    std::thread reader([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 20; ++i) {
        auto occ = n->Occupant();
        if (occ) {
          // While the bonds are in flight, the reader must see either no occupant or exactly one
          // of the two offered pointers.
          EXPECT_TRUE(occ == e0 || occ == e1);
        }
        (void)n->LockIn();
      }
    });
    t0.join();
    t1.join();
    reader.join();
    // Exactly one of the two racing Bond calls may succeed on the single node.
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    auto occ = n->Occupant();
    EXPECT_TRUE(occ == e0 || occ == e1);
    EXPECT_EQ(n->BondCount(), 2);
  }
}

TEST(LatticeConcurrencyTest, ReadersWhileTheGraphChanges) {
  auto lat = New();
  constexpr int kBase = 16;
  for (int i = 0; i < kBase; ++i) lat->AddNode({Any()});
  std::atomic<bool> stop{false};
  std::atomic<int> readersDone{0};
  constexpr int kReaders = 2;

  // Readers walk and check that everything they see belongs to the lattice
  // and is either vacant or one of the offered elements.
  std::vector<axiom::ElementPtr> offered = {E("w1", "a"), E("w2", "b")};
  auto reader = [&] {
    uint64_t steps = 0;
    // Readers run until the writers finish and at least 1000 hops are done, so each one does work
    // even if the writers end first.
    while (!stop.load(std::memory_order_relaxed) || steps < 1000) {
      Node* n = lat->RandomNode();
      ASSERT_NE(n, nullptr);
      ASSERT_EQ(lat->Node(n->ID()), n);
      for (int hop = 0; hop < 8 && n != nullptr; ++hop, ++steps) {
        // The raw view is compared by address; `offered` owns both elements for the whole test, so
        // those addresses stay fixed.
        if (const axiom::Element* v = n->OccupantView()) {
          EXPECT_TRUE(v == offered[0].get() || v == offered[1].get());
        }
        if (auto occ = n->Occupant()) {
          EXPECT_TRUE(occ == offered[0] || occ == offered[1]);
        }
        for (Node* m : n->Neighbors()) {
          ASSERT_NE(m, nullptr);
          ASSERT_NE(m, n);
          ASSERT_EQ(lat->Node(m->ID()), m);
        }
        // RandomNeighbor returns nullptr for a node without neighbours, which ends this walk early
        // through the loop condition.
        n = RandomNeighbor(n);
      }
    }
    ++readersDone;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back(reader);

  // Writers: edges come and go, nodes are added, occupants change.
  std::thread edges([&] {
    for (int i = 0; i < 4000; ++i) {
      // Size is reread on every iteration because the growth thread appends nodes concurrently.
      size_t size = lat->Size();
      Node* a = lat->Node(base::RandomBelow(size));
      Node* b = lat->Node(base::RandomBelow(size));
      if (i % 4 == 3) {
        Lattice::Disconnect(a, b);
      } else {
        Lattice::Connect(a, b);
      }
    }
  });
  std::thread growth([&] {
    for (int i = 0; i < 400; ++i) {
      Node* n = lat->AddNode({Any()});
      Lattice::Connect(n, lat->Node(i % kBase));
      Node* m = lat->Node(base::RandomBelow(lat->Size()));
      // Every third step dissolves an occupant; otherwise Bond is tried and, if it fails, the
      // other offered element is forced in, so occupants always come from `offered`, as the
      // readers require.
      if (i % 3 == 0) {
        m->Dissolve();
      } else if (!m->Bond(offered[i % 2])) {
        m->ForceOccupant(offered[(i + 1) % 2], 1);
      }
    }
  });
  edges.join();
  growth.join();
  // stop is set only after both writers join, so the readers overlap the whole write phase.
  stop = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(readersDone.load(), kReaders);
  // Only the growth thread adds nodes: the 16 base nodes plus 400.
  EXPECT_EQ(lat->Size(), static_cast<size_t>(kBase + 400));
  expectSymmetric(*lat);
}

TEST(LatticeConcurrencyTest, NeighbourhoodQueriesWhileNeighboursChange) {
  auto lat = New();
  Node* center = lat->AddNode({Any()});
  ASSERT_TRUE(center->Bond(E("w1")));
  std::vector<Node*> ring;
  for (int i = 0; i < 8; ++i) {
    ring.push_back(lat->AddNode({Any()}));
    Lattice::Connect(center, ring.back());
  }
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      Node* r = ring[i % ring.size()];
      // Even steps occupy a ring node and odd steps vacate it, with energy switched on every third
      // step, so the centre's neighbourhood keeps changing under the reader.
      if (i % 2 == 0) r->ForceOccupant(E("w1"), 1); else r->Dissolve();
      r->SetEnergy(i % 3 == 0);
    }
    stop = true;
  });
  // Runs on the main thread until the writer finishes; the calls whose results are discarded carry
  // no expectations and are there to race with the writer under ThreadSanitizer.
  while (!stop.load()) {
    ratio::Ratio c = center->ContextualLockIn();
    // Whatever mix of ring states the reader catches, the centre's contextual lock-in is expected
    // to stay between 3/10 and 1.
    EXPECT_FALSE(c.Less(ratio::Ratio{3, 10})) << c.String();
    EXPECT_FALSE(c.Greater(ratio::One)) << c.String();
    (void)center->NeighborStates();
    (void)lat->Health();
    (void)lat->VacantSites();
  }
  writer.join();
}

}  // namespace
}  // namespace quorvel::lattice
