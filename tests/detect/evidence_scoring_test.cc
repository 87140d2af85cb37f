// Judging with an evidence model: what -scoring evidence changes in a
// verdict, and what it leaves exactly as the chain made it.
#include <gtest/gtest.h>

#include <string>

#include "detect/load.h"
#include "evidence/document.h"
#include "memory/memory.h"
#include "quorvel_model/commands.h"
#include "service/test_store.h"

namespace quorvel::detect {
namespace {

// A two-pass chain that finds "a" tokens and spaces.
const std::string wordDoc =
    R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "occupant": {"type": "w1", "value": "x"}, )"
    R"("bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space"], "occupant": {"type": "space", )"
    R"("value": "x"}, "bond_count": 1, "neighbors": []}]})";
// Generation 2 of the chain has the same two linked nodes as wordDoc, carrying the w1.hit and
// space.hit tags that a later pass probes with.
const std::string hitDoc =
    R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1.hit"], "occupant": {"type": "w1.hit", "value": "x"}, )"
    R"("bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space.hit"], "occupant": {"type": )"
    R"("space.hit", "value": "x"}, "bond_count": 1, "neighbors": []}]})";

// A model that reads one word: "delve" pushes a text far towards machine,
// everything else leans human.
evidence::Model delveModel() {
  evidence::Model m;
  m.groups = evidence::kWordUnigrams;
  // A 12-bit table gives 4096 weights, all zero except one set below, so with scale 1 only the
  // bias and that one weight can move a score.
  m.tableBits = 12;
  m.scale = 1;
  m.bias = -1;
  m.provenance = "a test model\n";
  m.weights.assign(size_t{1} << m.tableBits, 0.0f);
  // The index comes from ExtractFeatures itself, with the same groups and table size the model
  // declares, so it is the slot the scorer reaches for the word "delve".
  m.weights[evidence::ExtractFeatures("delve", 0, m.groups, m.tableBits).front().index] = 10;
  return m;
}

// Each test gets chain stores from stores_, optionally with an evidence model written into them,
// and loads two-pass detectors from them with a chosen scoring.
class EvidenceScoringTest : public ::testing::Test {
 protected:
  // A chain store, holding `evidenceDoc` as its evidence model unless empty.
  std::string store(const std::string& evidenceDoc) {
    std::string dir = stores_.Make({wordDoc, hitDoc});
    if (!evidenceDoc.empty()) {
      // The && chain stops at the first failing step; EXPECT_TRUE only records the failure, so the
      // directory is still returned and the later load reports what is wrong. The store is closed
      // before any detector opens the same directory.
      auto db = memory::DB::Open(dir);
      EXPECT_TRUE(db && db->StoreEvidence(evidenceDoc) && db->Close());
    }
    return dir;
  }
  std::unique_ptr<Detector> load(const std::string& dir, Scoring scoring) {
    // passes is 2 to match the two generations the store holds; every other setting keeps its
    // default.
    DetectorSettings s;
    s.memory = dir;
    s.passes = 2;
    s.scoring = scoring;
    auto d = LoadDetector(s);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
    // On a load failure the error is recorded and nullptr returned, so callers must check the
    // pointer before use.
    return d ? std::move(*d) : nullptr;
  }
  testing::TestStores stores_{"quorvel_evidence_scoring"};
};

TEST_F(EvidenceScoringTest, EvidenceDecidesAndTheChainVerdictStaysAsItWas) {
  const std::string withModel = store(evidence::EncodeModel(delveModel()));
  const std::string without = store("");
  // chain and plain differ only in whether the store holds a model; scored reads the same store as
  // chain but with evidence scoring.
  auto chain = load(withModel, Scoring::Chain);
  auto plain = load(without, Scoring::Chain);
  auto scored = load(withModel, Scoring::Evidence);
  ASSERT_TRUE(chain && plain && scored);
  for (const std::string text : {"we delve into a a a", "we swim in a a a", "a a a"}) {
    const grammar::Verdict c = chain->Detect({}, text);
    // A store's evidence model changes nothing while the chain decides.
    EXPECT_EQ(c.String("x"), plain->Detect({}, text).String("x")) << text;
    EXPECT_FALSE(c.Evidence.has_value());
    const grammar::Verdict e = scored->Detect({}, text);
    ASSERT_TRUE(e.Evidence.has_value()) << text;
    // Only the text with "delve" is judged not human, which shows the model's weight, not the
    // chain, decided.
    EXPECT_EQ(e.Human, text.find("delve") == std::string::npos) << text;
    // The chain's own measures are the chain's.
    EXPECT_EQ(e.DeepWalk, c.DeepWalk);
    EXPECT_EQ(e.LongMissRate, c.LongMissRate);
    EXPECT_EQ(e.PassHits, c.PassHits);
    // The verdict text gains an evidence line only when evidence scoring was used.
    EXPECT_NE(e.String("x").find("  evidence score:   "), std::string::npos);
  }
}

TEST_F(EvidenceScoringTest, LoadingErrorsSayWhatIsWrong) {
  const std::string none = store("");
  const std::string damaged = store("not a model");
  struct Case {
    std::string label, dir, want;
  };
  // A store with no model and one with bytes that do not decode give different errors, each
  // prefixed by the chain name and the step that failed.
  const Case cases[] = {
      {"no model", none,
       "init detector: load evidence model: " + none + " holds no evidence model (make one with: quorvel-model "
       "evidence train " + none + " --human PATH... --machine PATH...)"},
      {"damaged model", damaged, "init detector: load evidence model: evidence document: not an evidence model"},
  };
  for (const Case& c : cases) {
    DetectorSettings s;
    s.memory = c.dir;
    s.passes = 2;
    s.scoring = Scoring::Evidence;
    auto d = LoadDetector(s);
    ASSERT_FALSE(d.has_value()) << c.label;
    EXPECT_EQ(d.error().Text(), c.want) << c.label;
  }
}

TEST_F(EvidenceScoringTest, JudgeCommandTakesTheSameChoice) {
  const std::string dir = store(evidence::EncodeModel(delveModel()));
  const std::string file = ::testing::TempDir() + "quorvel_evidence_judge_" + std::to_string(getpid()) + ".txt";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("we delve into a a a", f);
    std::fclose(f);
  }
  // Runs the judge subcommand and returns its output, or "error: " followed by its error text.
  auto run = [](std::vector<std::string> args) {
    std::vector<std::string_view> views(args.begin(), args.end());
    auto out = tools::Judge(views);
    return out ? *out : "error: " + out.error().Text();
  };
  auto d = load(dir, Scoring::Evidence);
  const std::string got = run({dir, "--passes", "2", "--scoring", "evidence", file});
  EXPECT_NE(got.find("verdict: AI"), std::string::npos) << got;
  EXPECT_NE(got.find("evidence score:"), std::string::npos) << got;
  EXPECT_EQ(run({dir, "--passes", "2", "--scoring", "maybe", file}),
            "error: invalid value \"maybe\" for flag -scoring: want chain or evidence");
  // Without --scoring the chain decides, so no evidence line appears even though the store holds a
  // model.
  EXPECT_EQ(run({dir, "--passes", "2", file}).find("evidence"), std::string::npos);
  // The file is not in a fixture cleanup list, so it is removed here.
  std::remove(file.c_str());
}

}  // namespace
}  // namespace quorvel::detect
