// Loading a generation: LoadMindsicle + Decode + Thaw of a generated document
// of about 20 MB and 90,000 nodes (degree about 6), beside a bare simdjson
// parse of the same bytes in the same run. BM_LoadVsParse reports both times
// and their ratio (goal: at most 6), with parsers kept (fresh:0) and made
// anew for every load (fresh:1), and the detector's load, which thaws the
// same document straight into the compact form (compact_per_parse, goal: at
// most 3).
//
// Thawing is linear in the neighbour entries: BM_ThawHubVsSpread thaws a
// document where one node lists 100,000 neighbours and one where the same
// number of entries is spread one per node, and reports the ratio (goal: at
// most 2). BM_ThawPerEntry reports the thawing cost per neighbour entry for a
// sparse chain, a hub and a dense graph (every pair linked, both ends listing
// it): about the same for all three.
//
// BM_LoadPeakMemory decodes and thaws documents of several shapes in a child
// process and reports the peak resident memory the load added, as a multiple
// of the document's size (goal: at most 16): a trained-looking document, a
// million tiny records, a dense graph, a hub, one long list of one repeated
// neighbour, and records with many short constraint tags.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "memory/memory.h"
#include "mindsicle/mindsicle.h"

namespace {

using namespace quorvel;
using Clock = std::chrono::steady_clock;

constexpr const char* kTags[] = {"w1", "w2", "w3", "w4", "w5", "punct", "space"};
constexpr const char* kWords[] = {"the", "lattice", "of", "a", "thawed", "model", "reads", "quickly", ",", " "};

// A trained-looking document: every node has one constraint, most are
// occupied, some hold candidates, and each lists about six neighbours (every
// edge appears in both of its ends' lists, as frozen lattices write them).
std::string generatedDocument(size_t nodes) {
  uint64_t rng = 0x9E3779B97F4A7C15ULL;
  auto next = [&rng] {
    rng ^= rng << 13;
    rng ^= rng >> 7;
    rng ^= rng << 17;
    return rng;
  };
  std::vector<std::vector<uint64_t>> adj(nodes);
  for (size_t i = 0; i < nodes; ++i) {
    for (uint64_t d : {uint64_t{1}, uint64_t{2}, 3 + next() % 5000}) {
      uint64_t j = (i + d) % nodes;
      adj[i].push_back(j);
      adj[j].push_back(i);
    }
  }
  mindsicle::Mindsicle m;
  auto& records = m.Nodes.emplace();
  records.resize(nodes);
  for (size_t i = 0; i < nodes; ++i) {
    mindsicle::NodeRecord& r = records[i];
    const char* tag = kTags[next() % 7];
    r.ID = i;
    r.Tags = std::vector<std::string>{tag};
    if (next() % 10 < 7) {
      r.Occupant = mindsicle::ElementRecord{tag, kWords[next() % 10]};
      r.BondCount = static_cast<int64_t>(next() % 4);
      r.LockIn = ratio::Ratio{r.BondCount, 1};
    }
    if (next() % 4 == 0) r.Candidates.push_back({tag, kWords[next() % 10]});
    r.Neighbors = std::move(adj[i]);
    r.Hex = static_cast<uint8_t>(next() % 64);
    r.Age = static_cast<uint8_t>(next() % 4);
    r.ProjPath = static_cast<uint16_t>(next() % 1000);
  }
  m.Version = 1;
  std::string doc;
  (void)m.AppendJson(doc, false);
  return doc;
}

struct Store {
  std::string dir;
  Store() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
  }
  ~Store() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Both sides keep their parser between iterations (the Decoder's buffers
// and the bare parser's buffers are allocated once), as when a chain of
// generations is loaded; with fresh=1 both start from nothing every time,
// as the first generation does.
void BM_LoadVsParse(benchmark::State& state) {
  const bool fresh = state.range(0) != 0;
  const std::string doc = generatedDocument(90000);
  Store store;
  {
    auto db = memory::DB::Open(store.dir + "/s");
    if (!db || !db->StoreMindsicle(1, doc)) std::abort();
    // Closing flushes, so the reads below come from a table file.
  }
  auto db = memory::DB::Open(store.dir + "/s");
  if (!db) std::abort();
  const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  auto bare = std::make_unique<simdjson::dom::parser>();
  auto decoder = std::make_unique<mindsicle::Decoder>();
  double parseSec = 0, loadSec = 0, compactSec = 0;
  size_t nodes = 0;
  for (auto _ : state) {
    if (fresh) {
      bare = std::make_unique<simdjson::dom::parser>();
      decoder = std::make_unique<mindsicle::Decoder>();
    }
    auto t0 = Clock::now();
    auto parsed = bare->parse(doc.data(), doc.size());
    benchmark::DoNotOptimize(parsed);
    auto t1 = Clock::now();
    auto bytes = db->LoadMindsicle(1);
    if (!bytes) {
      state.SkipWithError(bytes.error().Text().c_str());
      return;
    }
    auto m = decoder->Decode(*bytes);
    if (!m) {
      state.SkipWithError(m.error().Text().c_str());
      return;
    }
    auto lat = m->Thaw(factory);
    nodes = lat->Size();
    auto t2 = Clock::now();
    // The detector's load: the same bytes thawed straight into the compact
    // form.
    auto again = db->LoadMindsicle(1);
    if (!again) std::abort();
    auto m2 = decoder->Decode(*again);
    if (!m2) std::abort();
    auto compact = m2->ThawCompact();
    if (!compact || compact->Size() != nodes) {
      state.SkipWithError("compact thaw failed");
      return;
    }
    auto t3 = Clock::now();
    parseSec += std::chrono::duration<double>(t1 - t0).count();
    loadSec += std::chrono::duration<double>(t2 - t1).count();
    compactSec += std::chrono::duration<double>(t3 - t2).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["nodes"] = static_cast<double>(nodes);
  state.counters["parse_ms"] = parseSec / n * 1e3;
  state.counters["load_ms"] = loadSec / n * 1e3;
  state.counters["load_per_parse"] = loadSec / parseSec;
  state.counters["compact_load_ms"] = compactSec / n * 1e3;
  state.counters["compact_per_parse"] = compactSec / parseSec;
}
BENCHMARK(BM_LoadVsParse)->ArgName("fresh")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

// The parts of a load on their own, for finding where the time goes.
void BM_LoadParts(benchmark::State& state) {
  const std::string doc = generatedDocument(90000);
  Store store;
  { auto db = memory::DB::Open(store.dir + "/s"); if (!db || !db->StoreMindsicle(1, doc)) std::abort(); }
  auto db = memory::DB::Open(store.dir + "/s");
  const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  mindsicle::Decoder decoder;
  double loadSec = 0, decodeSec = 0, thawSec = 0, compactSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto bytes = db->LoadMindsicle(1);
    auto t1 = Clock::now();
    if (!bytes) {
      state.SkipWithError(bytes.error().Text().c_str());
      return;
    }
    auto m = decoder.Decode(*bytes);
    if (!m) {
      state.SkipWithError(m.error().Text().c_str());
      return;
    }
    auto t2 = Clock::now();
    auto lat = m->Thaw(factory);
    auto t3 = Clock::now();
    auto compact = m->ThawCompact();
    auto t4 = Clock::now();
    benchmark::DoNotOptimize(lat);
    benchmark::DoNotOptimize(compact);
    loadSec += std::chrono::duration<double>(t1 - t0).count();
    decodeSec += std::chrono::duration<double>(t2 - t1).count();
    thawSec += std::chrono::duration<double>(t3 - t2).count();
    compactSec += std::chrono::duration<double>(t4 - t3).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["store_ms"] = loadSec / n * 1e3;
  state.counters["decode_ms"] = decodeSec / n * 1e3;
  state.counters["thaw_ms"] = thawSec / n * 1e3;
  state.counters["thaw_compact_ms"] = compactSec / n * 1e3;
}
BENCHMARK(BM_LoadParts)->Unit(benchmark::kMillisecond)->Iterations(10);

// One node listing `entries` neighbours, or the same number of entries
// spread one per node.
mindsicle::Mindsicle neighbourDocument(size_t entries, bool hub) {
  mindsicle::Mindsicle m;
  auto& records = m.Nodes.emplace(entries + 1);
  for (size_t i = 0; i <= entries; ++i) {
    records[i].ID = i;
    records[i].Tags = std::vector<std::string>{"w1"};
    records[i].Neighbors.emplace();
  }
  for (size_t i = 1; i <= entries; ++i) {
    if (hub) {
      records[0].Neighbors->push_back(i);
    } else {
      records[i - 1].Neighbors->push_back(i);
    }
  }
  return m;
}

void BM_ThawHubVsSpread(benchmark::State& state) {
  const mindsicle::Mindsicle hub = neighbourDocument(100000, true);
  const mindsicle::Mindsicle spread = neighbourDocument(100000, false);
  const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  double hubSec = 0, spreadSec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto a = hub.Thaw(factory);
    auto t1 = Clock::now();
    auto b = spread.Thaw(factory);
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    hubSec += std::chrono::duration<double>(t1 - t0).count();
    spreadSec += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["hub_ms"] = hubSec / n * 1e3;
  state.counters["spread_ms"] = spreadSec / n * 1e3;
  state.counters["hub_per_spread"] = hubSec / spreadSec;
}
BENCHMARK(BM_ThawHubVsSpread)->Unit(benchmark::kMillisecond)->Iterations(10);

// Every pair of `k` nodes linked, each record listing all the others.
mindsicle::Mindsicle denseDocument(size_t k) {
  mindsicle::Mindsicle m;
  auto& records = m.Nodes.emplace(k);
  for (size_t i = 0; i < k; ++i) {
    records[i].ID = i;
    records[i].Tags = std::vector<std::string>{"w1"};
    auto& ids = records[i].Neighbors.emplace();
    for (size_t j = 0; j < k; ++j) {
      if (j != i) ids.push_back(j);
    }
  }
  return m;
}

size_t entriesOf(const mindsicle::Mindsicle& m) {
  size_t n = 0;
  for (const auto& r : *m.Nodes) n += r.Neighbors ? r.Neighbors->size() : 0;
  return n;
}

void BM_ThawPerEntry(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const mindsicle::Mindsicle m = shape == 0   ? neighbourDocument(1000000, false)
                                 : shape == 1 ? neighbourDocument(1000000, true)
                                              : denseDocument(1000);
  const axiom::ConstraintFactory factory = grammar::ConstraintFactoryFor(grammar::NaturalText());
  double sec = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto lat = m.Thaw(factory);
    sec += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(lat);
  }
  const double entries = static_cast<double>(entriesOf(m));
  state.counters["entries"] = entries;
  state.counters["thaw_ms"] = sec / static_cast<double>(state.iterations()) * 1e3;
  state.counters["ns_per_entry"] = sec / static_cast<double>(state.iterations()) / entries * 1e9;
  state.SetLabel(shape == 0 ? "sparse chain" : shape == 1 ? "hub" : "dense");
}
BENCHMARK(BM_ThawPerEntry)->ArgName("shape")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3);

long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

// The document of one shape, compact.
std::string shapedDocument(int shape) {
  std::string doc;
  switch (shape) {
    case 0: return generatedDocument(90000);
    case 1: {  // a million records that are empty objects
      doc = "{\"nodes\":[{}";
      for (int i = 1; i < 1000000; ++i) doc += ",{}";
      return doc + "]}";
    }
    case 2: (void)denseDocument(1500).AppendJson(doc, false); return doc;
    case 3: (void)neighbourDocument(200000, true).AppendJson(doc, false); return doc;
    case 4: {  // one record listing node 0 twenty million times
      doc = "{\"nodes\":[{\"neighbors\":[0";
      for (int i = 1; i < 20000000; ++i) doc += ",0";
      return doc + "]}]}";
    }
    default: {  // records with many empty constraint tags
      doc = "{\"nodes\":[";
      for (int r = 0; r < 1000; ++r) {
        doc += r ? ",{\"constraints\":[\"\"" : "{\"constraints\":[\"\"";
        for (int i = 1; i < 5000; ++i) doc += ",\"\"";
        doc += "]}";
      }
      return doc + "]}";
    }
  }
}

// Decodes and thaws in a child process; the child reports the peak resident
// memory the load added above what it had before (the document included).
void BM_LoadPeakMemory(benchmark::State& state) {
  const int shape = static_cast<int>(state.range(0));
  const std::string doc = shapedDocument(shape);
  double ratio = 0;
  std::string outcome;
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      // Give freed memory back first (the parent's earlier benchmarks leave
      // some), reset the peak to the current size, then load.
      malloc_trim(0);
      int fd = open("/proc/self/clear_refs", O_WRONLY);
      if (fd >= 0) {
        (void)!write(fd, "5", 1);
        close(fd);
      }
      const long before = statusKB("VmRSS:");
      std::string text = doc;  // the stored bytes as LoadMindsicle returns them
      text.reserve(text.size() + 64);
      char msg[128];
      {
        auto m = mindsicle::Decode(text);
        if (m) {
          auto lat = m->Thaw(grammar::ConstraintFactoryFor(grammar::NaturalText()));
          benchmark::DoNotOptimize(lat);
        }
        const long peak = statusKB("VmHWM:");
        std::snprintf(msg, sizeof msg, "%ld %s", peak - before, m ? "loaded" : "refused");
      }
      (void)!write(fds[1], msg, std::strlen(msg));
      _exit(0);
    }
    close(fds[1]);
    char buf[128] = {};
    (void)!read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    long kb = 0;
    char what[32] = {};
    std::sscanf(buf, "%ld %31s", &kb, what);
    ratio = static_cast<double>(kb) * 1024.0 / static_cast<double>(doc.size());
    outcome = what;
  }
  state.counters["doc_MB"] = static_cast<double>(doc.size()) / 1e6;
  state.counters["peak_per_doc"] = ratio;
  static const char* names[] = {"trained", "tiny records", "dense", "hub", "one repeated neighbour", "empty tags"};
  state.SetLabel(std::string(names[shape]) + ": " + outcome);
}
BENCHMARK(BM_LoadPeakMemory)->ArgName("shape")->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
