/*
 * Tests GrowChain, which grows a chain of lattice generations from a tokenized corpus, and the
 * judging done on such chains. The first tests cover growth: the bytes follow the seed, occupants
 * follow the text order, occupancy stays within the fill fraction, and the spore describes its
 * lattice. A grown chain must then load from a store into the detector. The last two tests hold
 * JudgeText's compact walk to the detector's verdict and to the node-graph walk, for the same
 * text-seeded picks.
 */
#include "train/grow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "detect/judge.h"
#include "detect/load.h"
#include "enzyme/text.h"
#include "memory/memory.h"
#include "mindsicle/mindsicle.h"
#include "support/node_graph_walk.h"
#include "train/chain_run.h"
#include "train/design.h"
#include "train/picks.h"

namespace quorvel::train {
namespace {

const std::vector<std::string> kCorpus = {
    "The cat sat on the mat, and the dog sat on the log.",
    "A small bird sings every morning outside my window!",
    "Nobody expected the committee to approve the extraordinary proposal.",
    "I am 42 and I still like to read books about old ships.",
    "Rain again. We stayed inside, played cards and drank tea.",
    "Whatever happens, keep the receipts; accountants love them.",
};

// Each generation is frozen with its spore at a default Time into one JSON document, so runs can
// be compared byte for byte or stored.
std::vector<std::string> frozen(const GrownChain& chain) {
  std::vector<std::string> docs;
  for (size_t i = 0; i < chain.lattices.size(); ++i) {
    std::string doc;
    EXPECT_TRUE(mindsicle::Freeze(*chain.lattices[i], chain.spores[i], mindsicle::Time{}).AppendJson(doc, false));
    docs.push_back(std::move(doc));
  }
  return docs;
}

TEST(GrowChain, SameSeedSameBytesOtherSeedOtherChain) {
  const Stream tokens = Tokenize(kCorpus);
  const ChainParams params{300, 0.8, 3};
  // Two grows with the same seed must match, and a different seed must change at least one
  // generation.
  auto a = frozen(GrowChain(tokens, 3, params, 0x1234));
  auto b = frozen(GrowChain(tokens, 3, params, 0x1234));
  auto c = frozen(GrowChain(tokens, 3, params, 0x9999));
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
}

TEST(GrowChain, OccupantsFollowTheCorpus) {
  // One text, room for every token: each token sits on a site of its own
  // class, in text order along edges.
  const std::vector<std::string> corpus = {"Hello, world! I am 42."};
  const Stream tokens = Tokenize(corpus);
  // The site count equals the first text's token count and the fill is 1.0, so every site takes
  // one token. The multisets allow for repeated tokens.
  GrownChain chain = GrowChain(tokens, 2, ChainParams{static_cast<int64_t>(tokens[0].size()), 1.0, 3}, 7);
  const lattice::Lattice& first = *chain.lattices[0];

  std::vector<const lattice::Node*> byToken;
  std::multiset<std::string> want, got;
  for (const auto& t : tokens[0]) want.insert(std::get<std::string>(t->Value()));
  for (const lattice::Node* n : first.Nodes()) {
    auto occ = n->Occupant();
    ASSERT_NE(occ, nullptr) << "site " << n->ID() << " left vacant";
    EXPECT_EQ(occ->Type(), n->Constraints().front()->Tag());
    got.insert(std::get<std::string>(occ->Value()));
  }
  EXPECT_EQ(got, want);
  // Consecutive tokens occupy adjacent sites.
  for (size_t i = 0; i + 1 < tokens[0].size(); ++i) {
    const lattice::Node* here = nullptr;
    const lattice::Node* next = nullptr;
    for (const lattice::Node* n : first.Nodes()) {
      // Tokens are matched by pointer, so a word that appears twice still maps to its own site.
      if (n->Occupant().get() == tokens[0][i].get()) here = n;
      if (n->Occupant().get() == tokens[0][i + 1].get()) next = n;
    }
    ASSERT_TRUE(here && next);
    auto nb = here->Neighbors();
    EXPECT_NE(std::find(nb.begin(), nb.end(), next), nb.end()) << "token " << i;
  }
  // Generation 2 speaks event tags of the same tokens.
  EXPECT_EQ(chain.spores[1].Generation, 2);
  // Each generation records the hash of the generation before it.
  EXPECT_EQ(chain.spores[1].ParentHash, chain.spores[0].Hash());
  for (const lattice::Node* n : chain.lattices[1]->Nodes()) {
    if (auto occ = n->Occupant()) {
      std::string_view tag = occ->Type();
      EXPECT_TRUE(tag.ends_with(".hit") || tag.ends_with(".miss")) << tag;
    }
  }
}

TEST(GrowChain, FillBoundsOccupancyAndSporeDescribesTheLattice) {
  const Stream tokens = Tokenize(kCorpus);
  GrownChain chain = GrowChain(tokens, 1, ChainParams{200, 0.5, 3}, 1);
  const spore::Spore& sp = chain.spores[0];
  EXPECT_EQ(sp.TotalNodes, static_cast<int64_t>(chain.lattices[0]->Size()));
  // With fill 0.5 the occupied count must be at most half the sites and no more than 10 below
  // half.
  EXPECT_LE(sp.Occupied, sp.TotalNodes / 2);
  EXPECT_GT(sp.Occupied, sp.TotalNodes / 2 - 10);
  EXPECT_EQ(sp.Occupied, chain.lattices[0]->Health().Occupied);
  int64_t types = 0;
  // Every occupant is counted under exactly one element type, so the counts add up to Occupied.
  for (const auto& tc : *sp.ElementTypes) types += tc.Count;
  EXPECT_EQ(types, sp.Occupied);
}

TEST(GrowChain, LoadsInTheDetector) {
  const Stream tokens = Tokenize(kCorpus);
  GrownChain chain = GrowChain(tokens, 3, ChainParams{300, 0.9, 3}, 5);
  // The process id keeps separate test runs out of each other's store.
  const std::string dir = ::testing::TempDir() + "grow_chain_store_" + std::to_string(getpid());
  std::filesystem::remove_all(dir);
  {
    auto db = memory::DB::Open(dir);
    ASSERT_TRUE(db.has_value());
    auto docs = frozen(chain);
    // Generations are stored under ids 1 to 3, in order.
    for (size_t i = 0; i < docs.size(); ++i) ASSERT_TRUE(db->StoreMindsicle(static_cast<uint32_t>(i + 1), docs[i]));
    // The store is closed, and the handle dropped at the brace, before the detector opens the same
    // directory.
    ASSERT_TRUE(db->Close());
  }
  // This asks for three passes, one per stored generation, and PassHits has one entry per pass.
  auto d = detect::NewDetector(dir, 3, 500);
  ASSERT_TRUE(d.has_value()) << d.error().Text();
  grammar::Verdict v = (*d)->Detect({}, kCorpus[0]);
  ASSERT_EQ(v.PassHits.size(), 3u);
  // A text the chain was grown from is mostly found in the first pass.
  EXPECT_GT(v.PassHits[0], 0.5);
  std::filesystem::remove_all(dir);
}

// The model tool judges exactly as the service does: the same walk with the
// same text-seeded picks gives the same verdict text, on every call.
TEST(JudgeText, AgreesWithTheDetectorEveryTime) {
  const Stream tokens = Tokenize(kCorpus);
  GrownChain grown = GrowChain(tokens, 2, ChainParams{300, 0.6, 2}, 5);
  std::vector<std::string> first;
  const grammar::CompactChain compact = Compacted(grown.lattices);
  // Each corpus text is judged once on the compact form, and the detector must give the same
  // verdict on three later runs.
  for (const auto& t : kCorpus) first.push_back(detect::JudgeText({}, compact, nullptr, t, kWindow).String("L"));
  auto d = detect::Detector::FromChains(grown.lattices, {}, kWindow);
  for (int run = 0; run < 3; ++run) {
    for (size_t i = 0; i < kCorpus.size(); ++i) {
      EXPECT_EQ(d->Detect({}, kCorpus[i]).String("L"), first[i]) << kCorpus[i];
    }
  }
}

// The verdict as the detector reached it before chains were walked in
// compact form: token elements, the probe over the node graph, an element
// made for every event, the events kept for scoring. The compact walk must
// give exactly this for the same picks.
grammar::Verdict judgeOnNodeGraph(const Chain& chain, std::string_view text, int64_t window) {
  // The picks are seeded from the text alone, so the compact walk can draw the same ones.
  probe::TextPicks picks(text);
  return grammar::Score(
      grammar::WalkLatticeChain({}, chain, enzyme::Text().DigestAll(text, window), kProbeSteps, picks));
}

TEST(JudgeText, CompactWalkGivesTheNodeGraphVerdict) {
  const Stream tokens = Tokenize(kCorpus);
  std::vector<std::string> texts = kCorpus;
  // The edge texts are an empty string, punctuation mixed with accented, CJK and emoji characters,
  // and a long text of forty sentences.
  texts.push_back("");
  texts.push_back("  --  \"quoted\" (words) ... café — naïve, Straße, 東京 😀😀");
  std::string longText;
  for (int i = 0; i < 40; ++i) longText += kCorpus[i % kCorpus.size()] + " ";
  texts.push_back(longText);
  struct Case {
    const char* label;
    Chain chain;
  };
  Case cases[] = {
      {"grown, 3 passes", GrowChain(tokens, 3, ChainParams{300, 0.6, 3}, 21).lattices},
      {"grown, sparse", GrowChain(tokens, 2, ChainParams{40, 0.9, 2}, 4).lattices},
      {"designed, 8 passes", BuildDesignedChain(Design{})},
  };
  for (const Case& c : cases) {
    const grammar::CompactChain compact = Compacted(c.chain);
    for (const std::string& t : texts) {
      // Each text is judged at windows 0, 7 and kWindow.
      for (int64_t window : {int64_t{0}, int64_t{7}, kWindow}) {
        const grammar::Verdict want = judgeOnNodeGraph(c.chain, t, window);
        const grammar::Verdict got = detect::JudgeText({}, compact, nullptr, t, window);
        EXPECT_EQ(got.String("L"), want.String("L")) << c.label << ", window " << window << ": " << t;
        EXPECT_EQ(got.PassHits, want.PassHits) << c.label;
        EXPECT_EQ(grammar::CombinedVote(got), grammar::CombinedVote(want)) << c.label;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::train
