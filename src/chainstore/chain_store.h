// A chain of lattices in a model store, in both directions: generation 1 is
// the word lattice, generations 2 to N the event lattices of the later
// passes.
//
// LoadChain reads a chain for judging: the store is opened read-only, each
// generation is decoded and thawed straight into compact form, and the store
// is closed again on every way out. PendingStore writes a chain as a new
// store beside its final place and renames it into place once complete, so
// a reader never sees a partial store.
//
// Thread safety: each call works on its own store handle; a PendingStore is
// used by one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "grammar/chain_walk.h"
#include "memory/memory.h"
#include "spore/spore.h"

namespace quorvel::chainstore {

// The error formats of one loaded chain. Callers keep each text whole, so
// that a text can be found as it is written.
struct LoadTexts {
  const char* badPasses;       // "%d": the pass count
  const char* open;            // "%w": the store's error
  const char* loadWord;        // "%w"
  const char* unmarshalWord;   // "%w"
  const char* loadEvent;       // "%d %w": the generation, the error
  const char* unmarshalEvent;  // "%d %w"
};

// Loads a chain of `passes` lattices from the store at `dir`, in compact
// form: detection reads occupant tags and neighbour lists, never
// constraints, candidates or state. A pass count below 1 is refused; a
// generation the store lacks fails with memory::NotFound() inside the
// load text of its generation.
base::Result<grammar::CompactChain> LoadChain(const std::string& dir, int64_t passes, const LoadTexts& texts);

// A new store written at `dir` + ".growing" and renamed to `dir` by
// CommitChain. It is created before any work is done, so an output path that
// cannot be written is reported at once, not after minutes of growing; it is
// removed again unless CommitChain put it in place.
class PendingStore {
 public:
  PendingStore(const PendingStore&) = delete;
  PendingStore& operator=(const PendingStore&) = delete;
  ~PendingStore();

  // Removes what an interrupted run left at `dir` + ".growing" and opens a
  // fresh store there. Errors: "remove DIR.growing: ...",
  // "create DIR.growing: open memory: ...".
  static base::Result<std::unique_ptr<PendingStore>> Create(const std::string& dir);

  // Stores lattice i as generation i + 1 with spores[i] (and the provenance
  // and the evidence model document, each when not empty), closes the store, renames it to `dir` and syncs the
  // parent directory, so the new name is durable once this returns. Every
  // document carries the same fixed time, so that the same chain always
  // gives the same bytes. `spores` holds one spore per lattice.
  base::Result<void> CommitChain(const grammar::LatticeChain& lattices, const std::vector<spore::Spore>& spores,
                                 const std::string& provenance = "", const std::string& evidence = "");

 private:
  explicit PendingStore(const std::string& dir);

  std::string dir_, tmp_;
  memory::DB db_;
  bool committed_ = false;
};

}  // namespace quorvel::chainstore
