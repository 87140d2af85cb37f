#include "detect/load.h"

#include <cstdint>

#include "base/log.h"
#include "memory/memory.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::detect {
namespace {

using base::Errorf;
using base::Fail;
using base::Result;

// The error formats of one chain; the two chains differ only in their words,
// and each text is kept whole so that it can be found as written.
struct ChainTexts {
  const char* badPasses;
  const char* open;
  const char* loadWord;
  const char* unmarshalWord;
  const char* loadEvent;
  const char* unmarshalEvent;
};

constexpr ChainTexts mainTexts = {
    "invalid pass count %d: at least 1 is needed",
    "open memory: %w",
    "load word mindsicle: %w",
    "unmarshal word mindsicle: %w",
    "load event mindsicle gen %d: %w",
    "unmarshal event mindsicle gen %d: %w",
};

constexpr ChainTexts trollTexts = {
    "invalid troll pass count %d: at least 1 is needed",
    "open troll memory: %w",
    "load troll word mindsicle: %w",
    "unmarshal troll word mindsicle: %w",
    "load troll event mindsicle gen %d: %w",
    "unmarshal troll event mindsicle gen %d: %w",
};

// Loads a chain of `passes` lattices from the store at `memoryDir`. The store
// is closed on every way out (a close error is ignored).
Result<Detector::Chain> loadChain(const std::string& memoryDir, int64_t passes, const ChainTexts& texts) {
  // Entry 0 must exist: a chain of no passes would have nothing to score.
  if (passes < 1) return Fail(Errorf(texts.badPasses, passes));
  // Read-only: loading a chain never creates, locks or rewrites a store.
  auto db = memory::DB::OpenReadOnly(memoryDir);
  if (!db) return Fail(Errorf(texts.open, db.error()));
  // Only the compact form of each lattice is kept: detection reads occupant
  // tags and neighbour lists, never constraints, candidates or state, so
  // the documents are thawed straight into it.
  // One decoder for the chain: its parser's buffers, sized by the first
  // document, serve every later one.
  mindsicle::Decoder decoder;
  Detector::Chain chain;
  {
    auto doc = db->LoadMindsicle(1);
    if (!doc) return Fail(Errorf(texts.loadWord, doc.error()));
    auto m = decoder.Decode(*doc);
    if (!m) return Fail(Errorf(texts.unmarshalWord, m.error()));
    auto compact = m->ThawCompact();
    if (!compact) return Fail(Errorf(texts.unmarshalWord, compact.error()));
    chain.emplace_back(std::move(*compact));
  }
  for (int64_t p = 1; p < passes; ++p) {
    int64_t g = p + 1;
    // Generations are 32-bit keys; a chain longer than that cannot be stored.
    auto doc = g <= int64_t{UINT32_MAX} ? db->LoadMindsicle(static_cast<uint32_t>(g))
                                        : Result<std::string>(Fail(memory::NotFound()));
    if (!doc) return Fail(Errorf(texts.loadEvent, g, doc.error()));
    auto m = decoder.Decode(*doc);
    if (!m) return Fail(Errorf(texts.unmarshalEvent, g, m.error()));
    auto compact = m->ThawCompact();
    if (!compact) return Fail(Errorf(texts.unmarshalEvent, g, compact.error()));
    chain.emplace_back(std::move(*compact));
  }
  (void)db->Close();
  return chain;
}

}  // namespace

Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes, int64_t window) {
  auto chain = loadChain(memoryDir, passes, mainTexts);
  if (!chain) return Fail(chain.error());
  std::unique_ptr<Detector> d(new Detector(window));
  d->lattices_ = std::move(*chain);
  return d;
}

Result<void> Detector::LoadTrollLattices(const std::string& memoryDir, int64_t passes) {
  auto chain = loadChain(memoryDir, passes, trollTexts);
  if (!chain) return Fail(chain.error());
  trollLattices_ = std::move(*chain);
  return base::Ok();
}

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
  return detector;
}

}  // namespace quorvel::detect
