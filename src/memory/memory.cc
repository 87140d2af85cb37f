#include "memory/memory.h"

#include <rocksdb/db.h>
#include <rocksdb/env.h>
#include <rocksdb/options.h>
#include <rocksdb/slice.h>

#include <filesystem>
#include <utility>

#include "base/format.h"

namespace quorvel::memory {
namespace {

// RocksDB writes a LOG file in the store directory unless it is given a
// logger; the store is meant to stay silent, so it gets one that drops
// everything.
class silentLogger : public rocksdb::Logger {
 public:
  silentLogger() : rocksdb::Logger(rocksdb::InfoLogLevel::HEADER_LEVEL) {}
  using rocksdb::Logger::Logv;
  void Logv(const char*, va_list) override {}
  void Logv(const rocksdb::InfoLogLevel, const char*, va_list) override {}
};

Error statusError(const rocksdb::Status& s) { return Error::New(s.ToString()); }

}  // namespace

std::string MndKey(uint32_t gen) {
  std::string key(PrefixMnd);
  key.push_back(static_cast<char>(gen >> 24));
  key.push_back(static_cast<char>(gen >> 16));
  key.push_back(static_cast<char>(gen >> 8));
  key.push_back(static_cast<char>(gen));
  return key;
}

const Error& NotFound() {
  static const Error err = Error::New("Key not found");
  return err;
}

const Error& NoStore() {
  static const Error err = Error::New("no model store there");
  return err;
}

DB::DB() = default;
DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&& other) noexcept {
  if (this != &other) {
    (void)Close();
    db_ = std::move(other.db_);
  }
  return *this;
}
DB::~DB() { (void)Close(); }

namespace {

rocksdb::Options storeOptions() {
  rocksdb::Options options;
  options.create_if_missing = true;
  options.info_log = std::make_shared<silentLogger>();
  options.compression = rocksdb::kNoCompression;
  options.bottommost_compression = rocksdb::kNoCompression;
  options.write_buffer_size = 16 << 20;
  options.max_write_buffer_number = 2;
  options.level0_file_num_compaction_trigger = 2;
  options.level0_stop_writes_trigger = 5;
  // RocksDB raises the stop trigger to the slowdown trigger when that is
  // higher (its default is 20), and says so only in the log dropped above:
  // without this line writes would stall at 20 level-0 files, not 5.
  options.level0_slowdown_writes_trigger = 5;
  // Documents are tens of megabytes; they stay inline in the table files
  // (enable_blob_files keeps its default, false): a 20 MB value reads in
  // about 5 ms from a table and about 120 ms from a blob file.
  return options;
}

}  // namespace

Result<DB> DB::Open(const std::string& dir) {
  rocksdb::DB* raw = nullptr;
  rocksdb::Status s = rocksdb::DB::Open(storeOptions(), dir, &raw);
  if (!s.ok()) return base::Fail(statusError(s));
  DB db;
  db.db_.reset(raw);
  return db;
}

Result<DB> DB::OpenReadOnly(const std::string& dir) {
  // RocksDB would say the same in the words of its file layer ("IO error:
  // ... CURRENT: No such file or directory"); a reader is better told that
  // the path it named is not a store.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(dir) / "CURRENT", ec)) {
    return base::Fail(base::Errorf("%s: %w", dir, NoStore()));
  }
  rocksdb::Options options = storeOptions();
  options.create_if_missing = false;
  rocksdb::DB* raw = nullptr;
  // A write-ahead log left by a writer is replayed in memory only.
  rocksdb::Status s = rocksdb::DB::OpenForReadOnly(options, dir, &raw, /*error_if_wal_file_exists=*/false);
  if (!s.ok()) return base::Fail(statusError(s));
  DB db;
  db.db_.reset(raw);
  return db;
}

Result<void> DB::Close() {
  if (!db_) return base::Ok();
  rocksdb::Status s = db_->Close();
  db_.reset();
  if (!s.ok()) return base::Fail(statusError(s));
  return base::Ok();
}

Result<std::string> DB::LoadMindsicle(uint32_t gen) {
  if (!db_) return base::Fail(Error::New("memory: store is closed"));
  const std::string key = MndKey(gen);
  // One Get reads from an implicit snapshot, so the value is consistent;
  // the pinned slice is copied into a string the caller owns.
  rocksdb::PinnableSlice value;
  rocksdb::Status s = db_->Get(rocksdb::ReadOptions(), db_->DefaultColumnFamily(), key, &value);
  if (s.IsNotFound()) return base::Fail(NotFound());
  if (!s.ok()) return base::Fail(statusError(s));
  std::string copy;
  // 64 spare bytes let a JSON parser read the value in place (its padding)
  // instead of copying a document of tens of megabytes once more.
  copy.reserve(value.size() + 64);
  copy.assign(value.data(), value.size());
  return copy;
}

Result<void> DB::StoreMindsicle(uint32_t gen, std::string_view doc) { return store(MndKey(gen), doc); }

Result<std::string> DB::load(std::string_view key, std::string_view what, size_t maxBytes) {
  if (!db_) return base::Fail(Error::New("memory: store is closed"));
  rocksdb::PinnableSlice value;
  rocksdb::Status s =
      db_->Get(rocksdb::ReadOptions(), db_->DefaultColumnFamily(), rocksdb::Slice(key.data(), key.size()), &value);
  if (s.IsNotFound()) return base::Fail(NotFound());
  if (!s.ok()) return base::Fail(statusError(s));
  // Checked on the pinned value, before a copy of a hostile size is made.
  if (value.size() > maxBytes) return base::Fail(base::Errorf("%s of %d bytes, more than %d", what, value.size(), maxBytes));
  return std::string(value.data(), value.size());
}

Result<void> DB::store(std::string_view key, std::string_view value) {
  if (!db_) return base::Fail(Error::New("memory: store is closed"));
  rocksdb::WriteOptions wo;
  wo.sync = true;
  rocksdb::Status s = db_->Put(wo, rocksdb::Slice(key.data(), key.size()), rocksdb::Slice(value.data(), value.size()));
  if (!s.ok()) return base::Fail(statusError(s));
  return base::Ok();
}

Result<std::string> DB::LoadProvenance() { return load(ProvenanceKey); }
Result<void> DB::StoreProvenance(std::string_view text) { return store(ProvenanceKey, text); }
Result<std::string> DB::LoadEvidence(size_t maxBytes) { return load(EvidenceKey, "evidence model", maxBytes); }
Result<void> DB::StoreEvidence(std::string_view doc) { return store(EvidenceKey, doc); }

Result<std::vector<uint32_t>> DB::Generations() {
  if (!db_) return base::Fail(Error::New("memory: store is closed"));
  std::vector<uint32_t> gens;
  std::unique_ptr<rocksdb::Iterator> it(db_->NewIterator(rocksdb::ReadOptions()));
  for (it->Seek(PrefixMnd); it->Valid(); it->Next()) {
    rocksdb::Slice k = it->key();
    if (!k.starts_with(rocksdb::Slice(PrefixMnd.data(), PrefixMnd.size()))) break;
    if (k.size() != 7) continue;  // not a mindsicle key of ours
    const auto* b = reinterpret_cast<const unsigned char*>(k.data()) + 3;
    gens.push_back(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]));
  }
  if (!it->status().ok()) return base::Fail(statusError(it->status()));
  return gens;
}

}  // namespace quorvel::memory
