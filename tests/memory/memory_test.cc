/*
 * Tests the key layout and the on-disk store behind memory/memory.h. Each store test makes a fresh
 * temporary directory through TempDir, opens a DB on a path inside it, and checks what the Store
 * and Load calls return, what the directory holds afterwards, and which errors come back. A
 * missing key must report an error that still matches NotFound() after wrapping. Read-only opens
 * must leave every file's size and modification time as they were. Two helpers read the store
 * directory itself: one parses the newest OPTIONS file into settings, the other records each
 * file's size and timestamp for before-and-after comparison.
 */
#include "memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/format.h"

namespace quorvel::memory {
namespace {

namespace fs = std::filesystem;

// A fresh directory under the system temporary directory, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the trailing six X characters in place and creates the directory, so tmpl
  // holds the real path afterwards; a failure is only flagged on the test, and path_ then keeps
  // the unreplaced template.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-memory-XXXXXX").string();
    char* p = mkdtemp(tmpl.data());
    EXPECT_NE(p, nullptr);
    path_ = tmpl;
  }
  // Removal errors go into ec and are dropped, so the destructor never throws and removes the
  // whole tree it can.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  // With no argument the directory itself is returned; otherwise the sub path is joined with a
  // slash, so Path("s") gives the directory followed by /s. Nothing is created for the sub path.
  std::string Path(std::string_view sub = {}) const { return sub.empty() ? path_ : path_ + "/" + std::string(sub); }

 private:
  std::string path_;
};

// Each key is the three-byte prefix followed by the generation as four big-endian bytes, most
// significant first: 256 gives 00 00 01 00. The length argument of 7 keeps the embedded zero bytes
// in the expected strings.
TEST(MndKeyTest, BigEndianGenerationAfterPrefix) {
  struct Case {
    uint32_t gen;
    std::string want;
  } cases[] = {
      {1, std::string("mnd\x00\x00\x00\x01", 7)},
      {2, std::string("mnd\x00\x00\x00\x02", 7)},
      {256, std::string("mnd\x00\x00\x01\x00", 7)},
      {0xA1B2C3D4, std::string("mnd\xA1\xB2\xC3\xD4", 7)},
      {0, std::string("mnd\x00\x00\x00\x00", 7)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MndKey(c.gen), c.want) << "gen " << c.gen;
  }
  // The exported prefix constant is compared against the same three bytes written as hex escapes.
  EXPECT_EQ(std::string(PrefixMnd), "\x6d\x6e\x64");
}

// Opening a path that does not exist creates the directory. A fresh store answers every
// generation, 0 and the largest uint32 included, with the NotFound error, and lists no
// generations.
TEST(DBTest, MissingDirectoryIsCreatedEmpty) {
  TempDir tmp;
  const std::string dir = tmp.Path("store");
  ASSERT_FALSE(fs::exists(dir));
  auto db = DB::Open(dir);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  EXPECT_TRUE(fs::is_directory(dir));
  for (uint32_t gen : {0u, 1u, 2u, 0xFFFFFFFFu}) {
    auto got = db->LoadMindsicle(gen);
    ASSERT_FALSE(got.has_value()) << gen;
    EXPECT_EQ(got.error().Text(), "Key not found");
    EXPECT_TRUE(got.error().Is(NotFound()));
  }
  auto gens = db->Generations();
  ASSERT_TRUE(gens.has_value());
  EXPECT_TRUE(gens->empty());
  EXPECT_TRUE(db->Close().has_value());
  // The store is silent: no RocksDB info log beside the tables.
  EXPECT_FALSE(fs::exists(dir + "/LOG"));
}

// Wrapping with %w keeps the wrapped error's identity: the text becomes the formatted message, yet
// Is(NotFound()) still holds. A new error with the same text does not match, so recognition goes
// by identity, not by text.
TEST(DBTest, NotFoundIsRecognisedThroughWrapping) {
  TempDir tmp;
  auto db = DB::Open(tmp.Path("s"));
  ASSERT_TRUE(db.has_value());
  auto got = db->LoadMindsicle(3);
  ASSERT_FALSE(got.has_value());
  base::Error wrapped = base::Errorf("load event mindsicle gen %d: %w", 3, got.error());
  EXPECT_EQ(wrapped.Text(), "load event mindsicle gen 3: Key not found");
  EXPECT_TRUE(wrapped.Is(NotFound()));
  EXPECT_FALSE(base::Error::New("Key not found").Is(NotFound()));
}

// The values cover 3 MiB (3 << 20 bytes) of varied bytes from i * 131 + (i >> 9) truncated to
// char, an embedded NUL and 0xFF byte, and an empty value. The last write stores generation 1 a
// second time, so after reopening the later value must win.
TEST(DBTest, StoredDocumentsLoadBackByteForByteAfterReopen) {
  TempDir tmp;
  const std::string dir = tmp.Path("s");
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string small = "{\"nodes\":[]}";
  const std::string withNul("a\0b\xff", 4);
  {
    auto db = DB::Open(dir);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    ASSERT_TRUE(db->StoreMindsicle(1, small).has_value());
    ASSERT_TRUE(db->StoreMindsicle(2, big).has_value());
    ASSERT_TRUE(db->StoreMindsicle(256, withNul).has_value());
    ASSERT_TRUE(db->StoreMindsicle(7, "").has_value());
    ASSERT_TRUE(db->StoreMindsicle(1, "replaced").has_value());
    ASSERT_TRUE(db->Close().has_value());
  }
  auto db = DB::Open(dir);
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  // want is a reference; the braced list's Case objects refer to strings that outlive the loop.
  struct Case {
    uint32_t gen;
    const std::string& want;
  };
  const std::string replaced = "replaced", empty;
  for (const Case& c : {Case{1, replaced}, Case{2, big}, Case{256, withNul}, Case{7, empty}}) {
    auto got = db->LoadMindsicle(c.gen);
    ASSERT_TRUE(got.has_value()) << c.gen << ": " << got.error().Text();
    // Comparing with == inside EXPECT_TRUE means a mismatch reports only the size instead of
    // printing a 3 MiB value.
    EXPECT_TRUE(*got == c.want) << "gen " << c.gen << " size " << got->size();
  }
  EXPECT_FALSE(db->LoadMindsicle(3).has_value());
  auto gens = db->Generations();
  ASSERT_TRUE(gens.has_value());
  // The big-endian keys sort bytewise in numeric order, so 7 comes before 256 although it was
  // stored after it, and the overwritten generation 1 is listed once.
  EXPECT_EQ(*gens, (std::vector<uint32_t>{1, 2, 7, 256}));
}

// LoadEvidence takes a size limit: a 100-byte document loads with a limit of 100 and is refused at
// 99 with a message naming both numbers.
TEST(DBTest, EvidenceLoadsBackAndAnOversizedOneIsRefused) {
  TempDir tmp;
  auto db = DB::Open(tmp.Path("s"));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  auto none = db->LoadEvidence(100);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(NotFound()));
  const std::string doc(100, 'e');
  ASSERT_TRUE(db->StoreEvidence(doc).has_value());
  auto fits = db->LoadEvidence(100);
  ASSERT_TRUE(fits.has_value()) << fits.error().Text();
  EXPECT_EQ(*fits, doc);
  auto tooBig = db->LoadEvidence(99);
  ASSERT_FALSE(tooBig.has_value());
  EXPECT_EQ(tooBig.error().Text(), "evidence model of 100 bytes, more than 99");
  // The evidence key is not a generation.
  auto gens = db->Generations();
  ASSERT_TRUE(gens.has_value());
  EXPECT_TRUE(gens->empty());
}

// While the first handle is open, a second writable open must fail with an error mentioning the
// lock.
TEST(DBTest, SecondOpenOfALockedStoreFails) {
  TempDir tmp;
  auto first = DB::Open(tmp.Path("s"));
  ASSERT_TRUE(first.has_value());
  auto second = DB::Open(tmp.Path("s"));
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().Text().find("lock"), std::string::npos) << second.error().Text();
  ASSERT_TRUE(first->Close().has_value());
  // Once closed, the directory can be opened again.
  EXPECT_TRUE(DB::Open(tmp.Path("s")).has_value());
}

// A regular file at the store path makes Open fail instead of using or replacing it.
TEST(DBTest, UnusableDirectoryFailsToOpen) {
  TempDir tmp;
  // A plain file where the directory should be.
  const std::string file = tmp.Path("file");
  FILE* f = fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fclose(f);
  auto db = DB::Open(file);
  EXPECT_FALSE(db.has_value());
}

// A default-constructed DB has no handle and Close on it succeeds; closing an opened store twice
// also succeeds, and loads after closing fail.
TEST(DBTest, CloseWithoutHandleSucceeds) {
  DB db;
  EXPECT_FALSE(db.IsOpen());
  EXPECT_TRUE(db.Close().has_value());
  TempDir tmp;
  auto opened = DB::Open(tmp.Path("s"));
  ASSERT_TRUE(opened.has_value());
  EXPECT_TRUE(opened->Close().has_value());
  EXPECT_TRUE(opened->Close().has_value());  // second close: no handle any more
  EXPECT_FALSE(opened->LoadMindsicle(1).has_value());
}

// The settings RocksDB actually runs with, as it records them in the store's
// newest OPTIONS file: RocksDB adjusts conflicting settings silently, so what
// was asked for is not always what is in effect.
std::map<std::string, std::string> effectiveOptions(const std::string& dir) {
  // The lexicographically largest OPTIONS- file name is taken as the newest.
  std::string newest;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("OPTIONS-") && name > newest) newest = name;
  }
  std::map<std::string, std::string> out;
  std::ifstream in(dir + "/" + newest);
  // Lines without '=', such as section headers, are skipped. Leading spaces are stripped from keys
  // only, and a key that appears in several sections keeps the value of its last appearance.
  for (std::string line; std::getline(in, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto key = line.substr(0, eq);
    key.erase(0, key.find_first_not_of(' '));
    out[key] = line.substr(eq + 1);
  }
  return out;
}

// The settings are read back from the store rather than from the request: compaction starts at 2
// level-0 files, writes stop at 5 and slow down at 5 or fewer, with two write buffers of 16777216
// bytes (16 × 1024 × 1024).
TEST(DBTest, LevelZeroTriggersAreInEffect) {
  TempDir tmp;
  auto db = DB::Open(tmp.Path("s"));
  ASSERT_TRUE(db.has_value()) << db.error().Text();
  auto opts = effectiveOptions(tmp.Path("s"));
  EXPECT_EQ(opts["level0_file_num_compaction_trigger"], "2");
  EXPECT_EQ(opts["level0_stop_writes_trigger"], "5");
  EXPECT_LE(std::stoi(opts["level0_slowdown_writes_trigger"]), 5);
  EXPECT_EQ(opts["write_buffer_size"], "16777216");
  EXPECT_EQ(opts["max_write_buffer_number"], "2");
}

// Every file of the store directory with its size and modification time.
std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> snapshot(const std::string& dir) {
  // Keyed by file name, so two snapshots are equal only when the same files exist with the same
  // sizes and times.
  std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = {e.file_size(), e.last_write_time()};
  }
  return out;
}

TEST(DBTest, ReadOnlyOpenLeavesTheStoreAlone) {
  TempDir tmp;
  const std::string dir = tmp.Path("s");
  {
    auto db = DB::Open(dir);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->StoreMindsicle(1, "{}").has_value());
    ASSERT_TRUE(db->StoreMindsicle(2, "{\"version\":2}").has_value());
    // Left open: the read-only handle must neither need nor take the lock.
    const auto before = snapshot(dir);
    auto ro = DB::OpenReadOnly(dir);
    ASSERT_TRUE(ro.has_value()) << ro.error().Text();
    EXPECT_EQ(*ro->LoadMindsicle(2), "{\"version\":2}");
    EXPECT_EQ(*ro->Generations(), (std::vector<uint32_t>{1, 2}));
    // A write through the read-only handle must return an error instead of storing.
    EXPECT_FALSE(ro->StoreMindsicle(3, "{}").has_value());
    EXPECT_TRUE(ro->Close().has_value());
    EXPECT_EQ(snapshot(dir), before);
  }
  // After the writer has closed the store (and compacted it), a read-only
  // open and close still rewrites nothing.
  const auto closed = snapshot(dir);
  {
    auto ro = DB::OpenReadOnly(dir);
    ASSERT_TRUE(ro.has_value()) << ro.error().Text();
    EXPECT_EQ(*ro->LoadMindsicle(1), "{}");
  }
  EXPECT_EQ(snapshot(dir), closed);
}

// A path that holds no store is refused with NoStore() and stays as it was:
// no directory, no lock file, no log appears.
TEST(DBTest, ReadOnlyOpenOfMissingStoreCreatesNothing) {
  // The cases cover a missing path, a missing parent, an existing empty directory and a regular
  // file. Each must fail with the message "<path>: no model store there", and whether the path
  // exists must not change.
  TempDir tmp;
  fs::create_directory(tmp.Path("empty"));
  std::ofstream(tmp.Path("file")) << "x";
  struct Case {
    const char* label;
    std::string dir;
  } cases[] = {
      {"no such path", tmp.Path("nowhere")},
      {"no such parent", tmp.Path("nowhere/deeper")},
      {"empty directory", tmp.Path("empty")},
      {"a file", tmp.Path("file")},
  };
  for (const auto& c : cases) {
    const bool existed = fs::exists(c.dir);
    auto db = DB::OpenReadOnly(c.dir);
    ASSERT_FALSE(db.has_value()) << c.label;
    EXPECT_TRUE(db.error().Is(NoStore())) << c.label << ": " << db.error().Text();
    EXPECT_EQ(db.error().Text(), c.dir + ": no model store there") << c.label;
    EXPECT_EQ(fs::exists(c.dir), existed) << c.label;
  }
  // Existence alone would not show a lock or log file written inside the directory, so its
  // emptiness is checked as well.
  EXPECT_TRUE(fs::is_empty(tmp.Path("empty")));
}

}  // namespace
}  // namespace quorvel::memory
