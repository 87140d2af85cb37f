// Judging notes: 500-token texts through an 8-pass chain of lattices of
// 10,000 sites each, with one and with two worker threads.
//
// The lattices are nucleated under the grammars from spores whose tag shares
// look like trained chains, and every site is occupied by an element of its
// own tag, so breadth-first searches and random walks really find and miss
// things. Reported counters:
//   items_per_second   notes judged per second (all threads together)
//   elem_passes        probed elements per second over all passes and threads;
//                      threads / elem_passes is the cost of one element in one pass
//   hits_first/last    share of tokens found in the first and last pass
// (Google Benchmark's items_per_second column is per thread here.)
// BM_ProbeStep measures one breadth-first probe step alone (depth below 3
// from a random cursor) and BM_FindMatchingOccupant the random walk that
// follows a miss: the two lattice walks inside each probed element.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "enzyme/text.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "grow/seqprobe.h"
#include "lattice/lattice.h"
#include "service/detect.h"
#include "spore/spore.h"

namespace quorvel {
namespace {

constexpr int64_t kSites = 10000;
constexpr int kPasses = 8;
constexpr int64_t kWindow = 500;

class TagElement final : public axiom::Element {
 public:
  explicit TagElement(std::string tag) : tag_(std::move(tag)) {}
  std::string_view Type() const override { return tag_; }
  axiom::ElementValue Value() const override { return tag_; }

 private:
  std::string tag_;
};

// Grows a lattice from a spore with these tag counts and occupies every site
// with an element of its tag.
std::unique_ptr<lattice::Lattice> grow(const std::vector<spore::TagCount>& signature, const grammar::Grammar& g,
                                       uint8_t seedByte) {
  spore::Spore sp;
  sp.TypeSignature = signature;
  spore::ChaCha8Rand::Seed seed{};
  seed.fill(seedByte);
  auto l = sp.NucleateGrammar(
      kSites, [&g](std::string_view a, std::string_view b) { return g.CanNeighbor(a, b); }, seed,
      grammar::ConstraintFactoryFor(g));
  for (lattice::Node* n : l->Nodes()) {
    auto cs = n->Constraints();
    n->ForceOccupant(std::make_shared<TagElement>(std::string(cs.at(0)->Tag())), 1);
  }
  return l;
}

const service::Detector& detector() {
  static const std::unique_ptr<service::Detector> d = [] {
    service::Detector::Chain chain;
    chain.push_back(grow({{"w1", 6}, {"w2", 14}, {"w3", 12}, {"w4", 8}, {"w5", 4}, {"punct", 10}, {"space", 46}},
                         grammar::NaturalText(), 1));
    for (int p = 1; p < kPasses; ++p) {
      std::vector<spore::TagCount> sig;
      int64_t weight[] = {6, 14, 12, 8, 4, 10, 46};
      for (size_t i = 0; i < 7; ++i) {
        // Later passes find more of what earlier passes found.
        sig.push_back({std::string(grammar::baseTags[i]) + ".hit", weight[i] * (2 + p)});
        sig.push_back({std::string(grammar::baseTags[i]) + ".miss", weight[i] * 2});
      }
      chain.push_back(grow(sig, grammar::BondEvent(), static_cast<uint8_t>(p + 1)));
    }
    return service::Detector::FromChains(std::move(chain), {}, kWindow);
  }();
  return *d;
}

// A note of exactly 500 tokens: words of 1 to 11 letters, single spaces and
// now and then punctuation, in a fixed pseudo-random order.
std::string note(uint32_t variant) {
  static const char* words[] = {"a",     "to",     "the",     "note",     "quick",      "people",
                                "network", "judging", "sentence", "detection", "wonderfully"};
  uint64_t x = 0x9E3779B97F4A7C15ull * (variant + 1);
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::string text;
  int tokens = 0;
  while (tokens < kWindow) {
    text += words[next() % 11];
    ++tokens;
    if (tokens < kWindow && next() % 6 == 0) {
      text += ",";
      ++tokens;
    }
    if (tokens < kWindow) {
      text += " ";
      ++tokens;
    }
  }
  return text;
}

void BM_Detect(benchmark::State& state) {
  const service::Detector& d = detector();
  std::vector<std::string> notes;
  for (uint32_t i = 0; i < 16; ++i) notes.push_back(note(i * 7 + static_cast<uint32_t>(state.thread_index())));
  size_t i = 0;
  for (auto _ : state) {
    grammar::Verdict v = d.Detect({}, notes[i++ % notes.size()]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  // How much the searches find: hit rates of the first and last pass of one
  // note (fractions), set by one thread only so the sum over threads is it.
  if (state.thread_index() == 0) {
    grammar::Verdict v = d.Detect({}, notes[0]);
    state.counters["hits_first"] = benchmark::Counter(v.PassHits.front());
    state.counters["hits_last"] = benchmark::Counter(v.PassHits.back());
  }
  // Probed elements per second, summed over threads (each note is probed
  // once per pass).
  state.counters["elem_passes"] =
      benchmark::Counter(static_cast<double>(kWindow * kPasses), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Detect)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ProbeStep(benchmark::State& state) {
  const service::Detector& d = detector();
  const lattice::Lattice& l = *d.lattices()[0];
  std::vector<axiom::ElementPtr> elems = enzyme::Text().DigestAll(note(99), kWindow);
  size_t i = 0;
  for (auto _ : state) {
    const lattice::Node* cursor = l.RandomNode();
    grow::Event ev = grow::seqProbeStep(l, cursor, elems[i++ % elems.size()], 3);
    benchmark::DoNotOptimize(ev);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeStep)->Threads(1)->UseRealTime();

// The bounded random walk that places the cursor after a miss (and finds the
// first element): up to 100 nodes.
void BM_FindMatchingOccupant(benchmark::State& state) {
  const lattice::Lattice& l = *detector().lattices()[0];
  const std::string_view tags[] = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(grow::findMatchingOccupant(l, tags[i++ % 7]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindMatchingOccupant)->Threads(1)->UseRealTime();

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
