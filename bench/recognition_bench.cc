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
// BM_Detect is the detector as it runs, on the compact form of its chain;
// BM_DetectScraped is BM_Detect with the service's per-note counting and the
// metrics endpoint scraped every second (the cost of -metrics).
// BM_DetectOnLattices walks the same notes through the same chain the way the
// detector did before the compact form (token elements, the probe over the
// node graph, an element per event), with the same picks and verdicts, as
// the reference for the speed-up.
//
// BM_ProbeStep measures one breadth-first probe step alone (depth below 3
// from a random cursor) and BM_FindMatchingOccupant the random walk that
// follows a miss, on the node graph and (Compact...) on the compact form.
//
// BM_ProbeVsBFS: the probe's cost per element is linear in the sites its
// search reaches. One search for a tag no site holds (so it reaches every
// site within depth 2 of the cursor) on a hub lattice (the cursor on a site
// with 10,000 or 100,000 neighbours) and on a lattice of uniform degree 100,
// against a plain breadth-first search of the same depth and order over an
// adjacency array with a stamped visited array. Counters: reached (sites
// visited), lattice_us, compact_us and bfs_us per search, and
// lattice_per_bfs and compact_per_bfs (goal for the compact form: <= 1.5).
//
// BM_DetectMemory: the heap a note's judging holds at its peak, per token,
// for a note of 100,000 tokens judged with no token window, by the detector
// and by the node-graph walk (goal for the detector: <= 64 bytes per token).
// Every allocation of this program is counted to measure it.
//
// The evidence stage (-scoring evidence): what reading a note's words costs beside the chain walk.
//
// BM_EvidenceScore scores 500-token notes (English prose with punctuation,
// capitals, a link and an emoji, cut to the window) with a model whose every
// weight is set, the worst case for the table. Counter: us_per_note.
// BM_DetectWithEvidence is the detector as the service runs it with
// -scoring evidence: the same 8-pass chain as recognition_bench's BM_Detect
// plus the evidence model, so the two side by side give the stage's share.
// BM_EvidenceLoad decodes a stored model document of 2^20 and 2^22 weights
// (all set): the start-up cost; counters doc_MiB and table_MiB (the memory
// the loaded model holds).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "detect/load.h"
#include "evidence/document.h"
#include "evidence/model.h"
#include "enzyme/text.h"
#include "grammar/chain_walk.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "lattice/lattice.h"
#include "probe/compact_probe.h"
#include "probe/seqprobe.h"
#include "probe/text_picks.h"
#include "lattice/lattice.h"
#include "service/metrics/metrics_endpoint.h"
#include "service/metrics/service_counters.h"
#include "spore/spore.h"
#include "support/node_graph_walk.h"

// Live and peak heap bytes of the whole program. Each block carries its size
// in a header so that delete can count it off.
namespace heap {
std::atomic<int64_t> live{0};
std::atomic<int64_t> peak{0};
constexpr size_t kHeader = alignof(std::max_align_t);

void* take(size_t n) {
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (p == nullptr) throw std::bad_alloc();
  *reinterpret_cast<size_t*>(p) = n;
  int64_t now = live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  int64_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
  return p + kHeader;
}

void give(void* q) {
  if (q == nullptr) return;
  auto* p = static_cast<unsigned char*>(q) - kHeader;
  live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(p)));
  std::free(p);
}
}  // namespace heap

void* operator new(size_t n) { return heap::take(n); }
void* operator new[](size_t n) { return heap::take(n); }
void operator delete(void* p) noexcept { heap::give(p); }
void operator delete[](void* p) noexcept { heap::give(p); }
void operator delete(void* p, size_t) noexcept { heap::give(p); }
void operator delete[](void* p, size_t) noexcept { heap::give(p); }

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

// The bench's chain of built lattices, and a detector holding it.
const grammar::LatticeChain& chainLattices() {
  static const grammar::LatticeChain chain = [] {
    grammar::LatticeChain chain;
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
    return chain;
  }();
  return chain;
}

const detect::Detector& detector() {
  static const std::unique_ptr<detect::Detector> d = detect::Detector::FromChains(chainLattices(), {}, kWindow);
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

// The detector's walk before the compact form: token elements, the probe
// over the node graph, an element made for every event of every pass, and
// scoring from the kept events. Same picks, same verdict.
grammar::Verdict detectOnLattices(const grammar::LatticeChain& chain, std::string_view content, int64_t window) {
  probe::TextPicks picks(content);
  return grammar::Score(grammar::WalkLatticeChain({}, chain, enzyme::Text().DigestAll(content, window),
                                                  grammar::kProbeSteps, picks));
}

template <class Judge>
void detectBench(benchmark::State& state, Judge judge) {
  std::vector<std::string> notes;
  for (uint32_t i = 0; i < 16; ++i) notes.push_back(note(i * 7 + static_cast<uint32_t>(state.thread_index())));
  size_t i = 0;
  for (auto _ : state) {
    grammar::Verdict v = judge(notes[i++ % notes.size()]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
  // How much the searches find: hit rates of the first and last pass of one
  // note (fractions), set by one thread only so the sum over threads is it.
  if (state.thread_index() == 0) {
    grammar::Verdict v = judge(notes[0]);
    state.counters["hits_first"] = benchmark::Counter(v.PassHits.front());
    state.counters["hits_last"] = benchmark::Counter(v.PassHits.back());
  }
  // Probed elements per second, summed over threads (each note is probed
  // once per pass).
  state.counters["elem_passes"] =
      benchmark::Counter(static_cast<double>(kWindow * kPasses), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Detect(benchmark::State& state) {
  const detect::Detector& d = detector();
  detectBench(state, [&](const std::string& text) { return d.Detect({}, text); });
}
BENCHMARK(BM_Detect)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// BM_Detect as the service's workers run it with -metrics on: each note's
// judging timed into the histogram and counted, while the metrics endpoint
// serves on loopback and a scraper fetches /metrics every second. Compared
// with BM_Detect side by side, the difference is the cost of the figures.
struct ScrapedMetrics {
  service::ServiceCounters counters;
  std::unique_ptr<service::MetricsEndpoint> endpoint;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> scrapes{0};
  std::thread scraper;
};
ScrapedMetrics* scraped = nullptr;

// One GET /metrics over loopback TCP; true when an answer came.
bool scrapeOnce(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const char req[] = "GET /metrics HTTP/1.0\r\n\r\n";
    if (send(fd, req, sizeof req - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof req - 1)) {
      char buf[16384];
      while (recv(fd, buf, sizeof buf, 0) > 0) ok = true;
    }
  }
  close(fd);
  return ok;
}

void startScraped(const benchmark::State&) {
  scraped = new ScrapedMetrics();
  service::ServiceView view;
  view.counters = &scraped->counters;
  view.pool = [] { return service::PoolState{200, 3, 64000}; };
  view.queueDepth = [] { return size_t{0}; };
  view.queueCapacity = 64;
  auto ep = service::StartMetricsEndpoint("127.0.0.1:0", view);
  if (!ep) std::abort();
  scraped->endpoint = std::move(*ep);
  scraped->scraper = std::thread([port = scraped->endpoint->Port()] {
    while (!scraped->stop) {
      if (scrapeOnce(port)) scraped->scrapes.fetch_add(1);
      for (int i = 0; i < 10 && !scraped->stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
}

void stopScraped(const benchmark::State&) {
  scraped->stop = true;
  scraped->scraper.join();
  delete scraped;
  scraped = nullptr;
}

void BM_DetectScraped(benchmark::State& state) {
  const detect::Detector& d = detector();
  service::ServiceCounters& c = scraped->counters;
  detectBench(state, [&](const std::string& text) {
    const auto started = std::chrono::steady_clock::now();
    grammar::Verdict v = d.Detect({}, text);
    c.judgeSeconds.Observe(std::chrono::steady_clock::now() - started);
    c.notesJudged.Add();
    (v.Human ? c.verdictsHuman : c.verdictsAI).Add();
    return v;
  });
  if (state.thread_index() == 0) {
    state.counters["scrapes"] = benchmark::Counter(static_cast<double>(scraped->scrapes.load()));
  }
}
BENCHMARK(BM_DetectScraped)
    ->Setup(startScraped)
    ->Teardown(stopScraped)
    ->Threads(1)
    ->Threads(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_DetectOnLattices(benchmark::State& state) {
  const grammar::LatticeChain& chain = chainLattices();
  detectBench(state, [&](const std::string& text) { return detectOnLattices(chain, text, kWindow); });
}
BENCHMARK(BM_DetectOnLattices)->Threads(1)->Threads(2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ProbeStep(benchmark::State& state) {
  const lattice::Lattice& l = *chainLattices()[0];
  std::vector<axiom::ElementPtr> elems = enzyme::Text().DigestAll(note(99), kWindow);
  size_t i = 0;
  for (auto _ : state) {
    const lattice::Node* cursor = l.RandomNode();
    probe::Event ev = probe::seqProbeStep(l, cursor, elems[i++ % elems.size()], 3);
    benchmark::DoNotOptimize(ev);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProbeStep)->Threads(1)->UseRealTime();

// The same step on the compact form, from a random cursor.
void BM_CompactProbeStep(benchmark::State& state) {
  const grammar::ChainPass& pass = detector().lattices()[0];
  std::vector<enzyme::TokenClass> tokens = enzyme::Text().Classes(note(99), kWindow);
  probe::TextPicks picks("bench");
  probe::CompactScratch scratch;
  probe::CompactProbe<probe::TextPicks> probe(pass.Lattice(), grammar::kProbeSteps, picks, scratch);
  size_t i = 0;
  for (auto _ : state) {
    probe.SetCursor(static_cast<uint32_t>(picks.Below(pass.Lattice().Size())));
    benchmark::DoNotOptimize(probe.Step(pass.Want(grammar::TokenCode(tokens[i++ % tokens.size()]))));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompactProbeStep)->Threads(1)->UseRealTime();

// The bounded random walk that places the cursor after a miss (and finds the
// first element): up to 100 nodes.
void BM_FindMatchingOccupant(benchmark::State& state) {
  const lattice::Lattice& l = *chainLattices()[0];
  const std::string_view tags[] = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(probe::findMatchingOccupant(l, tags[i++ % 7]));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindMatchingOccupant)->Threads(1)->UseRealTime();

// The same walk on the compact form: a probe without a cursor starts with it.
void BM_CompactFindMatchingOccupant(benchmark::State& state) {
  const grammar::ChainPass& pass = detector().lattices()[0];
  probe::TextPicks picks("bench");
  probe::CompactScratch scratch;
  size_t i = 0;
  for (auto _ : state) {
    probe::CompactProbe<probe::TextPicks> probe(pass.Lattice(), grammar::kProbeSteps, picks, scratch);
    benchmark::DoNotOptimize(probe.Next(pass.Want(grammar::TokenCode(static_cast<enzyme::TokenClass>(i++ % 7)))));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompactFindMatchingOccupant)->Threads(1)->UseRealTime();

// Peak heap bytes added while `judge` runs, per token of `text`.
template <class Judge>
double peakBytesPerToken(const std::string& text, size_t tokens, Judge judge) {
  const int64_t before = heap::live.load();
  heap::peak.store(before);
  grammar::Verdict v = judge(text);
  benchmark::DoNotOptimize(v);
  return static_cast<double>(heap::peak.load() - before) / static_cast<double>(tokens);
}

void BM_DetectMemory(benchmark::State& state) {
  // 100,000 tokens: 500-token notes end to end, judged whole.
  std::string text;
  for (uint32_t i = 0; i < 200; ++i) text += note(i) + " ";
  const size_t tokens = enzyme::Text().Classes(text).size();
  const auto whole = detect::Detector::FromChains(chainLattices(), {}, 0);
  double compact = 0, lattices = 0;
  for (auto _ : state) {
    compact = peakBytesPerToken(text, tokens, [&](const std::string& t) { return whole->Detect({}, t); });
    lattices = peakBytesPerToken(text, tokens,
                                 [&](const std::string& t) { return detectOnLattices(chainLattices(), t, 0); });
  }
  state.counters["tokens"] = static_cast<double>(tokens);
  state.counters["detect_B_per_token"] = compact;
  state.counters["lattices_B_per_token"] = lattices;
}
BENCHMARK(BM_DetectMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// A lattice given as an edge list of distinct pairs, every site occupied by
// "w1", beside the same graph as an adjacency array (neighbours in the
// lattice's order).
struct ProbeGraph {
  std::unique_ptr<lattice::Lattice> lat;
  std::vector<uint32_t> offsets, ids;
  lattice::Node* cursor = nullptr;
};

ProbeGraph probeGraph(size_t nodes, const std::vector<std::pair<uint32_t, uint32_t>>& edges, uint32_t cursor) {
  ProbeGraph g;
  g.lat = lattice::New();
  auto factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  const auto occupant = std::make_shared<TagElement>("w1");
  std::vector<lattice::Node*> ns;
  for (size_t i = 0; i < nodes; ++i) {
    ns.push_back(g.lat->AddNode({factory("w1")}));
    ns.back()->ForceOccupant(occupant, 1);
  }
  for (auto [a, b] : edges) lattice::Lattice::ConnectNewUnsafe(ns[a], ns[b]);
  g.offsets.push_back(0);
  for (const lattice::Node* n : ns) {
    for (const lattice::Node* x : n->Neighbors()) g.ids.push_back(static_cast<uint32_t>(x->ID()));
    g.offsets.push_back(static_cast<uint32_t>(g.ids.size()));
  }
  g.cursor = ns[cursor];
  return g;
}

// The hub (node 0) linked to every other node, the others in a ring.
ProbeGraph hubGraph(size_t leaves) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 1; i <= leaves; ++i) edges.emplace_back(0, i);
  for (uint32_t i = 1; i < leaves; ++i) edges.emplace_back(i, i + 1);
  return probeGraph(leaves + 1, edges, 0);
}

// Every node linked to the nodes at 50 fixed distinct distances either way.
ProbeGraph degree100Graph(size_t nodes) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;
  for (uint32_t i = 0; i < nodes; ++i) {
    for (uint32_t k = 1; k <= 50; ++k) edges.emplace_back(i, static_cast<uint32_t>((i + k * k * 7 + k) % nodes));
  }
  return probeGraph(nodes, edges, 0);
}

// Breadth-first search from `start` to depth below `maxSteps` for a node
// holding `want` (none does here): the frontier in order, a node skipped when
// stamped, its neighbours appended unless stamped. Returns the nodes visited.
size_t plainBFS(const ProbeGraph& g, uint32_t start, int64_t maxSteps, std::vector<uint32_t>& stamp, uint32_t epoch,
                const std::vector<uint8_t>& tagOf, uint8_t want) {
  std::vector<uint32_t> frontier{start}, next;
  size_t visited = 0;
  for (int64_t depth = 0; depth < maxSteps && !frontier.empty(); ++depth) {
    next.clear();
    const bool expand = depth + 1 < maxSteps;
    for (uint32_t n : frontier) {
      if (stamp[n] == epoch) continue;
      stamp[n] = epoch;
      ++visited;
      if (tagOf[n] == want) return visited;
      if (!expand) continue;
      for (uint32_t i = g.offsets[n]; i < g.offsets[n + 1]; ++i) {
        if (stamp[g.ids[i]] != epoch) next.push_back(g.ids[i]);
      }
    }
    std::swap(frontier, next);
  }
  return visited;
}

void BM_ProbeVsBFS(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const ProbeGraph g = state.range(0) == 0 ? degree100Graph(20000) : hubGraph(static_cast<size_t>(state.range(0)));
  const auto absent = std::make_shared<TagElement>("w2");
  const lattice::Compact compact = lattice::Compact::From(*g.lat).value();
  probe::TextPicks picks("bench");
  probe::CompactScratch scratch;
  probe::CompactProbe<probe::TextPicks> compactProbe(compact, grammar::kProbeSteps, picks, scratch);
  compactProbe.SetCursor(static_cast<uint32_t>(g.cursor->ID()));
  const uint32_t absentId = compact.FindTag("w2");
  const size_t n = g.offsets.size() - 1;
  std::vector<uint32_t> stamp(n, 0);
  const std::vector<uint8_t> tagOf(n, 1);  // every site "w1"; the search wants "w2"
  uint32_t epoch = 0;
  size_t reached = 0;
  double latticeSec = 0, compactSec = 0, bfsSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    probe::Event ev = probe::seqProbeStep(*g.lat, g.cursor, absent, 3);
    auto t1 = Clock::now();
    probe::CompactEvent cev = compactProbe.Step(absentId);
    auto t2 = Clock::now();
    reached = plainBFS(g, static_cast<uint32_t>(g.cursor->ID()), grammar::kProbeSteps, stamp, ++epoch, tagOf, 2);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(ev);
    benchmark::DoNotOptimize(cev);
    latticeSec += std::chrono::duration<double>(t1 - t0).count();
    compactSec += std::chrono::duration<double>(t2 - t1).count();
    bfsSec += std::chrono::duration<double>(t3 - t2).count();
  }
  const double iters = static_cast<double>(state.iterations());
  state.counters["reached"] = static_cast<double>(reached);
  state.counters["lattice_us"] = latticeSec / iters * 1e6;
  state.counters["compact_us"] = compactSec / iters * 1e6;
  state.counters["bfs_us"] = bfsSec / iters * 1e6;
  state.counters["lattice_per_bfs"] = latticeSec / bfsSec;
  state.counters["compact_per_bfs"] = compactSec / bfsSec;
}
BENCHMARK(BM_ProbeVsBFS)->ArgName("hub")->Arg(0)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// ---- the evidence stage

evidence::Model fullModel(uint32_t bits) {
  evidence::Model m;
  m.tableBits = bits;
  m.scale = 0.9;
  m.bias = -4.6;
  m.weights.resize(size_t{1} << bits);
  uint64_t x = 0x9e3779b97f4a7c15ull;
  for (float& w : m.weights) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    w = static_cast<float>(static_cast<int64_t>(x % 2001) - 1000) / 1000.0f + 0.0005f;
  }
  m.provenance = "benchmark model\n";
  return m;
}

// Prose of well over 500 tokens, varied per note so no two are the same.
std::string prose(uint32_t variant) {
  static const char* sentences[] = {
      "The committee met on Tuesday to review the budget, and nobody agreed on anything. ",
      "Honestly, I think the new bridge looks better than the old one — but it's louder. ",
      "Read more at https://example.org/notes/2024 before you decide! ",
      "We walked along the river until the rain started; then we ran. ",
      "Overall, this approach offers a robust, scalable and thoughtful solution 🚀 ",
      "Prices rose 3.5% in March, the largest jump since 2019, according to the office. ",
      "Did anyone else notice that the café changed its hours again? ",
      "- bring the blue folder\n- call Maria about Friday\n- water the plants\n",
  };
  std::string out;
  for (uint32_t i = 0; out.size() < 4000; ++i) out += sentences[(i * 5 + variant) % 8];
  return out;
}

void BM_EvidenceScore(benchmark::State& state) {
  static const evidence::Model model = fullModel(20);
  std::vector<std::string> notes;
  for (uint32_t i = 0; i < 16; ++i) notes.push_back(prose(i));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(model.Score(notes[i++ % notes.size()], kWindow));
  state.SetItemsProcessed(state.iterations());
  state.counters["us_per_note"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EvidenceScore)->Threads(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DetectWithEvidence(benchmark::State& state) {
  static const std::unique_ptr<detect::Detector> d = [] {
    auto det = detect::Detector::FromChains(chainLattices(), {}, kWindow);
    det->SetEvidence(std::make_shared<const evidence::Model>(fullModel(20)));
    return det;
  }();
  static const std::unique_ptr<detect::Detector> plain = detect::Detector::FromChains(chainLattices(), {}, kWindow);
  const detect::Detector& det = state.range(0) ? *d : *plain;
  std::vector<std::string> notes;
  for (uint32_t i = 0; i < 16; ++i) notes.push_back(prose(i));
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(det.Detect({}, notes[i++ % notes.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DetectWithEvidence)->ArgName("evidence")->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EvidenceLoad(benchmark::State& state) {
  const evidence::Model m = fullModel(static_cast<uint32_t>(state.range(0)));
  const std::string doc = evidence::EncodeModel(m);
  for (auto _ : state) {
    auto loaded = evidence::DecodeModel(doc);
    benchmark::DoNotOptimize(loaded);
  }
  state.counters["doc_MiB"] = static_cast<double>(doc.size()) / (1 << 20);
  state.counters["table_MiB"] = static_cast<double>(m.weights.size() * sizeof(float)) / (1 << 20);
}
BENCHMARK(BM_EvidenceLoad)->ArgName("bits")->Arg(20)->Arg(22)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
