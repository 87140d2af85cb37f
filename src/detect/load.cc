/*
 * Builds detectors from model stores. NewDetector and Detector::LoadTrollLattices both read a
 * chain through chainstore::LoadChain and differ only in the set of error texts they pass.
 * LoadEvidence reads and decodes the main store's evidence model. LoadDetector runs these steps in
 * order: main chain, then the optional manipulation chain, then the optional evidence model. It
 * stops at the first error, and both later steps install into the detector the first one made.
 */
#include "detect/load.h"

#include <cstdint>

#include "base/format.h"
#include "base/log.h"
#include "chainstore/chain_store.h"
#include "evidence/document.h"
#include "memory/memory.h"

namespace quorvel::detect {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// The error formats of the two chains: they differ only in their words, and
// each text is kept whole so that it can be found as written.
constexpr chainstore::LoadTexts mainTexts = {
    "invalid pass count %d: at least 1 is needed",
    "open memory: %w",
    "load word mindsicle: %w",
    "unmarshal word mindsicle: %w",
    "load event mindsicle gen %d: %w",
    "unmarshal event mindsicle gen %d: %w",
};

// Same fields in the same order as mainTexts, with the same %d and %w arguments, since LoadChain
// formats either set with the same values.
constexpr chainstore::LoadTexts trollTexts = {
    "invalid troll pass count %d: at least 1 is needed",
    "open troll memory: %w",
    "load troll word mindsicle: %w",
    "unmarshal troll word mindsicle: %w",
    "load troll event mindsicle gen %d: %w",
    "unmarshal troll event mindsicle gen %d: %w",
};

}  // namespace

// A friend of Detector, so it may use the private constructor; a failed chain load returns before
// any detector is made.
Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes, int64_t window) {
  auto chain = chainstore::LoadChain(memoryDir, passes, mainTexts);
  if (!chain) return Fail(chain.error());
  std::unique_ptr<Detector> d(new Detector(window));
  d->lattices_ = std::move(*chain);
  return d;
}

// The member is assigned only after the whole chain loaded, so a failed load leaves the previous
// manipulation chain in place.
Result<void> Detector::LoadTrollLattices(const std::string& memoryDir, int64_t passes) {
  auto chain = chainstore::LoadChain(memoryDir, passes, trollTexts);
  if (!chain) return Fail(chain.error());
  trollLattices_ = std::move(*chain);
  return base::Ok();
}

Result<evidence::Model> LoadEvidence(const std::string& memoryDir) {
  auto db = memory::DB::OpenReadOnly(memoryDir);
  if (!db) return Fail(Errorf("load evidence model: %w", db.error()));
  // Read with a size cap; the store is closed right after reading and before decoding, its close
  // error ignored.
  auto doc = db->LoadEvidence(evidence::kMaxDocumentBytes);
  (void)db->Close();
  // A store with no evidence model gets a message naming the store and how to make one, wrapping
  // the original NotFound error rather than replacing it.
  if (!doc && doc.error().Is(memory::NotFound())) {
    return Fail(base::Error::Wrap(
        base::Format("load evidence model: %s holds no evidence model (make one with: quorvel-model evidence train "
                     "%s --human PATH... --machine PATH...)",
                     memoryDir, memoryDir),
        doc.error()));
  }
  // Any other read error is passed on with the common prefix.
  if (!doc) return Fail(Errorf("load evidence model: %w", doc.error()));
  auto model = evidence::DecodeModel(*doc);
  if (!model) return Fail(Errorf("load evidence model: %w", model.error()));
  return model;
}

// trollPasses is only used when trollMemory is set, and the evidence model always comes from the
// main store, never the manipulation store.
Result<std::unique_ptr<Detector>> LoadDetector(const DetectorSettings& s, bool logSteps) {
  if (logSteps) base::Logf("loading %d-pass lattice chain from %s", s.passes, s.memory);
  auto detector = NewDetector(s.memory, s.passes, s.window);
  if (!detector) return Fail(Errorf("init detector: %w", detector.error()));
  if (logSteps) base::Logf("lattices loaded (%d passes, %d token window)", s.passes, s.window);
  if (!s.trollMemory.empty()) {
    if (logSteps) base::Logf("loading %d-pass troll lattice chain from %s", s.trollPasses, s.trollMemory);
    auto loaded = (*detector)->LoadTrollLattices(s.trollMemory, s.trollPasses);
    if (!loaded) return Fail(Errorf("init troll detector: %w", loaded.error()));
    if (logSteps) base::Logf("troll lattices loaded (%d passes)", s.trollPasses);
  }
  if (s.scoring == Scoring::Evidence) {
    auto model = LoadEvidence(s.memory);
    if (!model) return Fail(Errorf("init detector: %w", model.error()));
    // Counted before the model is moved into the shared pointer, since the log line needs it
    // afterwards.
    const int64_t weights = model->StoredWeights();
    (*detector)->SetEvidence(std::make_shared<const evidence::Model>(std::move(*model)));
    if (logSteps) base::Logf("evidence model loaded (%d weights)", weights);
  }
  return detector;
}

}  // namespace quorvel::detect
