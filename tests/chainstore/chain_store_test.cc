/*
 * Tests the chain store round trip. PendingStore::Create makes a sibling directory ending in
 * ".growing". CommitChain writes one mindsicle per lattice as generations 1, 2, and so on, along
 * with the provenance, and then gives the store its final name. LoadChain reads generation 1 as
 * the word lattice and each later generation as an event lattice, one per pass. Every failure is
 * worded through the LoadTexts formats the caller passes in. A fixture gives each test a fresh
 * directory that is removed afterwards.
 */
#include "chainstore/chain_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "memory/memory.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::chainstore {
namespace {

namespace fs = std::filesystem;

// Two occupied sites of `tag` and "space", linked, as a lattice of `g`.
std::unique_ptr<lattice::Lattice> pairLattice(const std::string& tag, const grammar::Grammar& g) {
  // Node 0 is occupied by an element of its own tag and lists node 1 as its neighbour, and node 1
  // lists node 0 back. Each node therefore has degree 1 after thawing.
  const std::string doc = "{\"nodes\": [{\"id\": 0, \"constraints\": [\"" + tag +
                          "\"], \"occupant\": {\"type\": \"" + tag +
                          "\", \"value\": \"x\"}, \"bond_count\": 1, \"neighbors\": [1]},"
                          " {\"id\": 1, \"constraints\": [\"space\"], \"neighbors\": [0]}]}";
  auto m = mindsicle::Decode(doc);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  // Thawing with the grammar's constraint factory turns the tag names into that grammar's
  // constraints.
  return m->Thaw(grammar::ConstraintFactoryFor(g));
}

// A spore matching pairLattice: two nodes, one occupied, with only the generation changing.
spore::Spore sporeOf(int64_t gen) {
  spore::Spore s;
  s.Generation = gen;
  s.TotalNodes = 2;
  s.Occupied = 1;
  return s;
}

// One format per load step, in order: pass count, opening the store, word generation, word
// document, event generation, event document. The cases below check each against its step.
constexpr LoadTexts kTexts = {"passes %d", "open: %w", "word: %w", "word doc: %w", "event %d: %w", "event doc %d: %w"};

class ChainStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs of this test binary in separate directories. remove_all
    // clears anything a crashed run left behind.
    root_ = fs::path(::testing::TempDir()) / ("quorvel_chainstore_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string path(const std::string& name) const { return (root_ / name).string(); }

  // A store at `name` holding `docs` as generations 1, 2, ...
  std::string store(const std::string& name, const std::vector<std::string>& docs) {
    auto db = memory::DB::Open(path(name));
    EXPECT_TRUE(db.has_value());
    // Generation numbers start at 1, so docs[0] is the word generation.
    for (size_t i = 0; i < docs.size(); ++i) EXPECT_TRUE(db->StoreMindsicle(uint32_t(i + 1), docs[i]).has_value());
    // Closed here so the load under test opens the store on its own.
    EXPECT_TRUE(db->Close().has_value());
    return path(name);
  }

  fs::path root_;
};

// What CommitChain writes is what LoadChain reads: one generation per
// lattice, each the frozen lattice with its spore and the fixed time, the
// provenance beside them, and nothing left at the temporary name.
TEST_F(ChainStoreTest, CommittedChainLoadsBack) {
  grammar::LatticeChain lattices;
  lattices.push_back(pairLattice("w1", grammar::NaturalText()));
  lattices.push_back(pairLattice("w1.hit", grammar::BondEvent()));
  const std::vector<spore::Spore> spores = {sporeOf(1), sporeOf(2)};
  const std::string dir = path("chain");
  {
    auto pending = PendingStore::Create(dir);
    ASSERT_TRUE(pending.has_value()) << pending.error().Text();
    // Until commit, only the ".growing" directory exists and the final name is still free.
    EXPECT_TRUE(fs::is_directory(dir + ".growing"));
    EXPECT_FALSE(fs::exists(dir));
    auto done = (*pending)->CommitChain(lattices, spores, "made by a test");
    ASSERT_TRUE(done.has_value()) << done.error().Text();
  }
  // Leaving the scope after a commit leaves nothing at the temporary name.
  EXPECT_FALSE(fs::exists(dir + ".growing"));

  {
    auto db = memory::DB::OpenReadOnly(dir);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(*db->Generations(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(*db->LoadProvenance(), "made by a test");
    for (uint32_t g = 1; g <= 2; ++g) {
      std::string want;
      // The commit stamps a fixed time, so freezing again with Year 2000 rebuilds the exact bytes
      // that were stored.
      ASSERT_TRUE(mindsicle::Freeze(*lattices[g - 1], spores[g - 1], mindsicle::Time{.Year = 2000})
                      .AppendJson(want, false));
      EXPECT_EQ(*db->LoadMindsicle(g), want) << "gen " << g;
    }
  }

  auto chain = LoadChain(dir, 2, kTexts);
  ASSERT_TRUE(chain.has_value()) << chain.error().Text();
  ASSERT_EQ(chain->size(), 2u);
  const char* firstTags[] = {"w1", "w1.hit"};
  for (size_t p = 0; p < 2; ++p) {
    const lattice::Compact& c = (*chain)[p].Lattice();
    ASSERT_EQ(c.Size(), 2u) << "pass " << p;
    // Node 0 keeps its tag and its single link after the load, under the word tag for pass 0 and
    // the event tag for pass 1.
    EXPECT_EQ(c.TagName(c.TagOf(0)), firstTags[p]) << "pass " << p;
    EXPECT_EQ(c.Degree(0), 1u) << "pass " << p;
  }
}

// A store that is never committed is removed with its PendingStore, and a
// leftover of an interrupted run is cleared before a new one starts.
TEST_F(ChainStoreTest, UncommittedStoreLeavesNothing) {
  const std::string dir = path("left");
  // A stale file under ".growing" stands for an interrupted run.
  fs::create_directories(dir + ".growing");
  std::ofstream(dir + ".growing/leftover") << "from an interrupted run";
  {
    auto pending = PendingStore::Create(dir);
    ASSERT_TRUE(pending.has_value()) << pending.error().Text();
    EXPECT_FALSE(fs::exists(dir + ".growing/leftover"));
  }
  // The PendingStore above was dropped without CommitChain, so neither the temporary nor the final
  // directory remains.
  EXPECT_FALSE(fs::exists(dir + ".growing"));
  EXPECT_FALSE(fs::exists(dir));

  std::ofstream(path("file")) << "not a directory";
  // A regular file where a parent directory must go makes Create fail. The error names the
  // ".growing" path and wraps the memory layer's open error.
  auto blocked = PendingStore::Create(path("file") + "/out");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().Text().starts_with("create " + path("file") + "/out.growing: open memory: "))
      << blocked.error().Text();
}

// Each way a load fails names its step through the caller's texts.
TEST_F(ChainStoreTest, LoadErrorsUseTheCallersTexts) {
  const std::string good = "{\"nodes\": []}";
  struct Case {
    const char* label;
    std::vector<std::string> docs;  // empty: no store at all
    int64_t passes;
    std::string want;               // the whole text, or its start when `prefix`
    bool prefix;
  };
  // Two stores with passes 3 ask for event generation 3, which is missing. A document that does
  // not decode is reported under its own generation number.
  const Case cases[] = {
      {"no passes", {good}, 0, "passes 0", false},
      {"no store", {}, 1, "open: ", true},
      {"word document damaged", {"x"}, 1, "word doc: ", true},
      {"event generation missing", {good, good}, 3, "event 3: Key not found", false},
      {"event document damaged", {good, "{\"version\": 1.5}"}, 2, "event doc 2: ", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Stores get distinct names from n, so cases never share a directory.
    const std::string dir = c.docs.empty() ? path("absent") : store("s" + std::to_string(n++), c.docs);
    auto chain = LoadChain(dir, c.passes, kTexts);
    ASSERT_FALSE(chain.has_value()) << c.label;
    if (c.prefix) {
      EXPECT_TRUE(chain.error().Text().starts_with(c.want)) << c.label << ": " << chain.error().Text();
    } else {
      EXPECT_EQ(chain.error().Text(), c.want) << c.label;
    }
  }
  // A failed load on a missing path creates nothing there.
  EXPECT_FALSE(fs::exists(path("absent")));
}

}  // namespace
}  // namespace quorvel::chainstore
