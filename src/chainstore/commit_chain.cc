/*
 * Builds a model store under a temporary name and then moves it into place. Create clears any
 * leftover and opens a fresh store. CommitChain writes every generation and the optional
 * documents, then closes the store, renames it and syncs the parent directory. The destructor
 * deletes the temporary store unless the rename happened.
 */
#include "chainstore/chain_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::chainstore {
namespace {

// fsyncs the directory `dir`, so that a rename inside it survives a crash.
base::Result<void> syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return base::Fail(base::Errorf("sync %s: %s", dir, std::strerror(errno)));
  const int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  if (rc != 0) return base::Fail(base::Errorf("sync %s: %s", dir, std::strerror(err)));
  return base::Ok();
}

}  // namespace

PendingStore::PendingStore(const std::string& dir) : dir_(dir), tmp_(dir + ".growing") {}

PendingStore::~PendingStore() {
  // A committed store is already closed and renamed. Otherwise the close result is ignored,
  // because the directory is deleted next.
  if (committed_) return;
  (void)db_.Close();
  std::error_code ec;
  std::filesystem::remove_all(tmp_, ec);
}

base::Result<std::unique_ptr<PendingStore>> PendingStore::Create(const std::string& dir) {
  std::unique_ptr<PendingStore> s(new PendingStore(dir));
  std::error_code ec, gone;
  std::filesystem::remove_all(s->tmp_, ec);
  // A path that cannot exist (its parent is a file) is left to the open
  // below to report; a leftover that stays must never be reused.
  if (ec && std::filesystem::exists(std::filesystem::symlink_status(s->tmp_, gone))) {
    return base::Fail(base::Errorf("remove %s: %s", s->tmp_, ec.message()));
  }
  auto db = memory::DB::Open(s->tmp_);
  if (!db) return base::Fail(base::Errorf("create %s: open memory: %w", s->tmp_, db.error()));
  s->db_ = std::move(*db);
  return s;
}

base::Result<void> PendingStore::CommitChain(const grammar::LatticeChain& lattices,
                                             const std::vector<spore::Spore>& spores, const std::string& provenance,
                                             const std::string& evidence) {
  namespace fs = std::filesystem;
  for (size_t i = 0; i < lattices.size(); ++i) {
    // Lattice i becomes generation i + 1, so the word lattice is generation 1; spores needs at
    // least as many entries as lattices.
    mindsicle::Mindsicle m = mindsicle::Freeze(*lattices[i], spores[i], mindsicle::kFixedFrozenAt);
    std::string doc;
    if (auto r = m.AppendJson(doc, false); !r) return base::Fail(base::Errorf("encode gen %d: %w", i + 1, r.error()));
    if (auto r = db_.StoreMindsicle(static_cast<uint32_t>(i + 1), doc); !r) {
      return base::Fail(base::Errorf("store mindsicle gen %d: %w", i + 1, r.error()));
    }
  }
  if (!provenance.empty()) {
    if (auto r = db_.StoreProvenance(provenance); !r) return base::Fail(base::Errorf("store provenance: %w", r.error()));
  }
  if (!evidence.empty()) {
    if (auto r = db_.StoreEvidence(evidence); !r) return base::Fail(base::Errorf("store evidence: %w", r.error()));
  }
  // The store is closed before the rename so that the renamed directory holds everything written.
  if (auto r = db_.Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  std::error_code ec;
  fs::rename(tmp_, dir_, ec);
  if (ec) return base::Fail(base::Errorf("rename %s to %s: %s", tmp_, dir_, ec.message()));
  // Once renamed, the store counts as committed even if the sync below fails, so the destructor
  // skips closing and removing.
  committed_ = true;
  // For dir_ "models/x" this syncs "models"; a bare "x" has an empty parent, so "." is synced.
  std::string parent = fs::path(dir_).parent_path().string();
  return syncDirectory(parent.empty() ? "." : parent);
}

}  // namespace quorvel::chainstore
