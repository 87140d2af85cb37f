// The model store: a directory holding an embedded ordered key-value store
// (RocksDB) in which each generation's mindsicle document is kept under
// MndKey(gen).
//
// The directory is written by the training tool (and by quorvel-model import);
// the service opens it at start-up, reads the generations it needs and closes
// it. Values are returned exactly as stored; this module never looks inside
// them.
//
// Thread safety: a DB is used by one thread at a time. RocksDB itself is
// thread-safe, but nothing here needs more than one caller.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace rocksdb {
class DB;
}

namespace quorvel::memory {

using base::Error;
using base::Result;

// The three-byte prefix of every mindsicle key.
inline constexpr std::string_view PrefixMnd = "mnd";

// The 7-byte key of generation `gen`: "mnd" followed by gen as a big-endian
// 32-bit unsigned integer.
std::string MndKey(uint32_t gen);

// The key of the store's provenance text.
inline constexpr std::string_view ProvenanceKey = "provenance";

// The key of the chain's evidence model document (evidence/document.h).
inline constexpr std::string_view EvidenceKey = "evidence";

// The store's not-found error. Its text is exactly "Key not found"; callers
// recognise it with err.Is(memory::NotFound()) through any wrapping.
const Error& NotFound();

// OpenReadOnly's error for a directory that holds no store (no CURRENT file):
// its text is "no model store there", wrapped as "<dir>: no model store
// there"; callers recognise it with err.Is(memory::NoStore()).
const Error& NoStore();

class DB {
 public:
  // A DB without a handle; Close() on it succeeds and does nothing.
  DB();
  DB(DB&&) noexcept;
  DB& operator=(DB&&) noexcept;
  // Closes the store if it is still open, discarding the close error.
  ~DB();

  // Opens (creating when missing) the store in `dir` for reading and
  // writing. The directory is locked against other processes while open.
  // RocksDB's error text is returned unchanged.
  static Result<DB> Open(const std::string& dir);

  // Opens the existing store in `dir` for reading only: nothing in the
  // directory is created, locked or rewritten, and a store that a writer
  // holds open can still be read. A directory without a store, or no
  // directory at all, is NoStore(), so every reader (the detector's loader
  // and the model tool's reading commands) fails the same clear way and
  // leaves nothing behind. StoreMindsicle fails on such a handle.
  static Result<DB> OpenReadOnly(const std::string& dir);

  // Closes the store if a handle is held; the handle is gone afterwards
  // whatever the outcome.
  Result<void> Close();

  // A private copy of the document stored for generation `gen`, or NotFound()
  // when the generation has no key. The string has at least 64 bytes of
  // spare capacity, which mindsicle decoding uses as parser padding.
  Result<std::string> LoadMindsicle(uint32_t gen);

  // Stores `doc` as generation `gen`, replacing any earlier value, and syncs
  // the write-ahead log so the value survives a crash once this returns.
  Result<void> StoreMindsicle(uint32_t gen, std::string_view doc);

  // The store's provenance: a free text saying how its chain was made
  // (corpus digests, shares, seed, structure, calibration table), kept under
  // its own key beside the generations, which the detector never reads.
  // NotFound() when the store has none.
  Result<std::string> LoadProvenance();
  Result<void> StoreProvenance(std::string_view text);

  // The chain's evidence model document, kept under EvidenceKey; this module
  // does not look inside it. NotFound() when the store has none; a value of
  // more than `maxBytes` is refused before it is copied ("evidence model of
  // N bytes, more than M").
  Result<std::string> LoadEvidence(size_t maxBytes);
  Result<void> StoreEvidence(std::string_view doc);

  // The generations that have a mindsicle, ascending.
  Result<std::vector<uint32_t>> Generations();

  bool IsOpen() const { return db_ != nullptr; }

 private:
  // The value under `key` (NotFound() when there is none; `what` names it
  // when it is larger than `maxBytes`); a durable write.
  Result<std::string> load(std::string_view key, std::string_view what = "", size_t maxBytes = SIZE_MAX);
  Result<void> store(std::string_view key, std::string_view value);

  std::unique_ptr<rocksdb::DB> db_;
};

}  // namespace quorvel::memory
