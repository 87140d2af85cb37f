// Which chains a detector loads from model stores (chainstore::LoadChain
// reads them), with the error texts of each.
//
// Stores are opened read-only: loading never creates, locks or rewrites one.
//
// Thread safety: each call works on its own store handle; loading must
// finish before the detector judges.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/error.h"
#include "detect/defaults.h"
#include "detect/detector.h"
#include "detect/scoring.h"

namespace quorvel::detect {

// Opens the store at `memoryDir` and loads the main chain of `passes`
// lattices. Errors: "open memory: ...", "load word mindsicle: ...",
// "unmarshal word mindsicle: ...", "load event mindsicle gen N: ...",
// "unmarshal event mindsicle gen N: ..."; a pass count below 1 is refused.
base::Result<std::unique_ptr<Detector>> NewDetector(const std::string& memoryDir, int64_t passes, int64_t window);

// What a detector is loaded from.
struct DetectorSettings {
  std::string memory;                   // model store of the main chain
  int64_t passes = kDefaultPasses;
  int64_t window = kDefaultWindow;
  std::string trollMemory;              // empty: no manipulation chain
  int64_t trollPasses = kDefaultPasses;
  // Evidence: the main store's evidence model decides Human and Confidence.
  Scoring scoring = Scoring::Chain;
};

// Reads the evidence model stored with the chain at `memoryDir`. Errors:
// "load evidence model: ..." (a store without one says how to make one),
// "load evidence model: evidence document: ..." for a damaged document.
base::Result<evidence::Model> LoadEvidence(const std::string& memoryDir);

// Loads the main chain and, when `trollMemory` is not empty, the manipulation
// chain. Errors are NewDetector's prefixed "init detector: ", and
// LoadTrollLattices' prefixed "init troll detector: ". With `logSteps` each
// step is logged as it starts and ends ("loading 8-pass lattice chain from
// DIR", "lattices loaded (8 passes, 500 token window)", and the troll
// chain's two lines). With evidence scoring the main store's evidence model
// is loaded last, its error prefixed "init detector: ", and logged as
// "evidence model loaded (N weights)".
base::Result<std::unique_ptr<Detector>> LoadDetector(const DetectorSettings& settings, bool logSteps = false);

}  // namespace quorvel::detect
