// A random walk over a built lattice, the read path of detection: from the
// current node take RandomNeighbor, then read the occupant. The same walk runs
// over a plain adjacency array (no locks, no atomics) as the baseline.
//
// BM_CompactWalk is the same walk on the lattice's compact form
// (lattice/compact.h), which detection reads: random neighbour by offset and
// 32-bit id, the occupant's tag as an interned id.
//
// Goals: the lattice walk takes at most twice the baseline's time per step,
// the compact walk at most 1.3 times, and two threads walking the same
// lattice at once reach at least 1.7 times the steps per second of one
// thread. A summary line per walk after the table prints the ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/random.h"
#include "lattice/compact.h"
#include "lattice/lattice.h"

namespace quorvel::lattice {
namespace {

constexpr size_t kNodes = 100'000;
constexpr int kEdgesPerNode = 3;  // each node links to 3 others: mean degree about 6
constexpr int64_t kSteps = 1'000'000;

class TokenElement : public axiom::Element {
 public:
  explicit TokenElement(std::string type) : type_(std::move(type)) {}
  std::string_view Type() const override { return type_; }
  axiom::ElementValue Value() const override { return type_; }

 private:
  std::string type_;
};

struct Graph {
  std::unique_ptr<Lattice> lat;
  Compact compact;
  // The same graph as compressed adjacency arrays.
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> adjacency;
  std::vector<const axiom::Element*> occupants;
};

const Graph& graph() {
  static const Graph g = [] {
    Graph g;
    g.lat = New();
    std::mt19937_64 rng(42);
    const char* tags[] = {"w1", "w2", "w3", "w4", "w5", "space", "punct"};
    for (size_t i = 0; i < kNodes; ++i) {
      Node* n = g.lat->AddNode({});
      n->ForceOccupant(std::make_shared<TokenElement>(tags[i % 7]), 1);
    }
    for (size_t i = 0; i < kNodes; ++i) {
      for (int k = 0; k < kEdgesPerNode; ++k) {
        Lattice::Connect(g.lat->Node(i), g.lat->Node(rng() % kNodes));
      }
    }
    g.offsets.push_back(0);
    for (size_t i = 0; i < kNodes; ++i) {
      Node* n = g.lat->Node(i);
      for (Node* m : n->Neighbors()) g.adjacency.push_back(static_cast<uint32_t>(m->ID()));
      g.offsets.push_back(static_cast<uint32_t>(g.adjacency.size()));
      g.occupants.push_back(n->OccupantView());
    }
    g.compact = Compact::From(*g.lat).value();
    return g;
  }();
  return g;
}

void BM_PlainWalk(benchmark::State& state) {
  const Graph& g = graph();
  uint32_t cur = static_cast<uint32_t>(base::RandomBelow(kNodes));
  size_t seen = 0;
  for (auto _ : state) {
    for (int64_t s = 0; s < kSteps; ++s) {
      uint32_t begin = g.offsets[cur], end = g.offsets[cur + 1];
      if (begin == end) {
        cur = static_cast<uint32_t>(base::RandomBelow(kNodes));
        continue;
      }
      cur = g.adjacency[begin + base::RandomBelow(end - begin)];
      seen += g.occupants[cur]->Type().size();
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

// The lattice walk; `occupantType` reads the occupant's tag through one of
// the node's accessors.
template <typename OccupantType>
void latticeWalk(benchmark::State& state, OccupantType occupantType) {
  const Graph& g = graph();
  Node* cur = g.lat->RandomNode();
  size_t seen = 0;
  for (auto _ : state) {
    for (int64_t s = 0; s < kSteps; ++s) {
      Node* next = RandomNeighbor(cur);
      if (next == nullptr) {
        cur = g.lat->RandomNode();
        continue;
      }
      cur = next;
      seen += occupantType(cur).size();
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

void BM_LatticeWalk(benchmark::State& state) {
  latticeWalk(state, [](const Node* n) { return n->OccupantView()->Type(); });
}

// The same walk through the owning accessor (a shared_ptr copy per step).
void BM_LatticeWalkOwning(benchmark::State& state) {
  latticeWalk(state, [](const Node* n) { return n->Occupant()->Type(); });
}

void BM_CompactWalk(benchmark::State& state) {
  const Compact& c = graph().compact;
  auto cur = static_cast<uint32_t>(base::RandomBelow(kNodes));
  size_t seen = 0;
  for (auto _ : state) {
    for (int64_t s = 0; s < kSteps; ++s) {
      const uint32_t degree = c.Degree(cur);
      if (degree == 0) {
        cur = static_cast<uint32_t>(base::RandomBelow(kNodes));
        continue;
      }
      cur = c.Neighbor(cur, static_cast<uint32_t>(base::RandomBelow(degree)));
      seen += c.TagOf(cur);
    }
  }
  benchmark::DoNotOptimize(seen);
  state.SetItemsProcessed(state.iterations() * kSteps);
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(BM_LatticeWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(BM_LatticeWalkOwning)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);
BENCHMARK(BM_CompactWalk)->Unit(benchmark::kMillisecond)->UseRealTime()->Threads(1)->Threads(2);

// Prints the table as usual and remembers the steps per second of each
// benchmark: the median when repetitions are asked for, else the last run.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      std::string name = r.run_name.function_name + "/" + std::to_string(r.threads);
      if (median) {
        fromMedian_.insert(name);
      } else if (fromMedian_.contains(name)) {
        continue;
      }
      rate[name] = it->second.value;
      cpuPerIteration[name] = r.GetAdjustedCPUTime();
    }
  }
  std::map<std::string, double> rate;
  // CPU time of one thread for one walk of kSteps; a second walker that
  // interferes through shared memory makes it grow.
  std::map<std::string, double> cpuPerIteration;

 private:
  std::set<std::string> fromMedian_;
};

// Wall-clock scaling needs two idle cores; on a busy machine the CPU-time
// figure (2 x one walker's CPU per walk / a walker's CPU per walk beside
// another) shows whether the walkers slow each other down.
void printSummary(const SummaryReporter& r) {
  auto get = [](const std::map<std::string, double>& m, const std::string& k) {
    auto it = m.find(k);
    return it == m.end() ? 0.0 : it->second;
  };
  double plain = get(r.rate, "BM_PlainWalk/1");
  for (const char* walk : {"BM_PlainWalk", "BM_LatticeWalk", "BM_LatticeWalkOwning", "BM_CompactWalk"}) {
    std::string w = walk;
    double one = get(r.rate, w + "/1"), two = get(r.rate, w + "/2");
    double cpuOne = get(r.cpuPerIteration, w + "/1"), cpuTwo = get(r.cpuPerIteration, w + "/2");
    if (plain <= 0 || one <= 0 || two <= 0 || cpuTwo <= 0) continue;
    const char* goal = w == "BM_CompactWalk" ? "1.3" : "2";
    std::printf("%-20s time per step %.2fx the plain walk (goal <= %s); two threads %.2fx one thread "
                "(goal >= 1.7; by CPU time %.2fx)\n",
                walk, plain / one, goal, two / one, 2 * cpuOne / cpuTwo);
  }
}

}  // namespace
}  // namespace quorvel::lattice

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  quorvel::lattice::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  quorvel::lattice::printSummary(reporter);
  benchmark::Shutdown();
  return 0;
}
