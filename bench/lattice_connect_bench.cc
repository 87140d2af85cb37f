// Linking a hub node to n others, as a thaw does for a node whose record lists
// n neighbours. Connect scans for duplicates (quadratic in n);
// ConnectNewUnsafe, for builders that know each edge is new, is linear.
#include <benchmark/benchmark.h>

#include "lattice/lattice.h"

namespace quorvel::lattice {
namespace {

template <void (*Link)(Node*, Node*)>
void BM_Hub(benchmark::State& state) {
  const auto n = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto lat = New();
    Node* hub = lat->AddNode({});
    for (size_t i = 0; i < n; ++i) lat->AddNode({});
    state.ResumeTiming();
    for (size_t i = 1; i <= n; ++i) Link(hub, lat->Node(i));
    benchmark::DoNotOptimize(hub->Neighbors().size());
    state.PauseTiming();
    lat.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Hub<Lattice::ConnectNewUnsafe>)
    ->Name("BM_HubConnectNewUnsafe")
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(BM_Hub<Lattice::Connect>)
    ->Name("BM_HubConnect")
    ->RangeMultiplier(10)
    ->Range(1000, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNSquared);

}  // namespace
}  // namespace quorvel::lattice

BENCHMARK_MAIN();
