// End-to-end checks of the quorvel-model executable: documents go in and
// come back byte for byte, show describes a store, and every failure is one
// line on standard error with status 1 and nothing on standard output.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "memory/memory.h"
#include "mindsicle/mindsicle.h"
#include "test_paths.h"
#include "tools/tool_run.h"

namespace quorvel::memory {
namespace {

namespace fs = std::filesystem;

using quorvel::testing::ToolRun;

void spit(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

class ModelToolTest : public quorvel::testing::ToolTest {};

const char* kSpore =
    R"({"type_signature":[{"tag":"w1","count":3},{"tag":"punct","count":1},{"tag":"space","count":2}],)"
    R"("connectivity":[{"tag":"w1","value":{"num":3,"denom":2}}],"occupied":3,"total_nodes":6,)"
    R"("element_types":[{"tag":"w1","count":3}]})";

TEST_F(ModelToolTest, NucleateImportExportShow) {
  spit(path("spore.json"), kSpore);
  ToolRun grown = run("nucleate '" + path("spore.json") + "' 12");
  ASSERT_EQ(grown.status, 0) << grown.err;
  EXPECT_EQ(grown.err, "");
  auto m = mindsicle::Decode(grown.out);
  ASSERT_TRUE(m.has_value()) << m.error().Text();
  ASSERT_TRUE(m->Nodes.has_value());
  EXPECT_EQ(m->Nodes->size(), 12u);
  ASSERT_TRUE(m->Spore.has_value());
  EXPECT_EQ(m->Spore->TotalNodes, 6);

  // A document written by hand, with odd spacing and unknown keys, is stored
  // as it is.
  const std::string handmade =
      "{ \"nodes\": [ {\"id\":0,\"constraints\":[\"w1\"],\"occupant\":{\"type\":\"w1\",\"value\":\"x\"},"
      "\"bond_count\":2,\"neighbors\":[1], \"note\":\"kept\"}, {\"id\":1,\"constraints\":[\"punct\"]} ] }\n";
  spit(path("grown.json"), grown.out);
  spit(path("hand.json"), handmade);
  const std::string store = path("store");
  ToolRun imp1 = run("import '" + store + "' 1 '" + path("grown.json") + "'");
  ASSERT_EQ(imp1.status, 0) << imp1.err;
  EXPECT_EQ(imp1.out + imp1.err, "");
  ToolRun imp2 = run("import '" + store + "' 2 '" + path("hand.json") + "'");
  ASSERT_EQ(imp2.status, 0) << imp2.err;

  ToolRun exp1 = run("export '" + store + "' 1");
  ASSERT_EQ(exp1.status, 0) << exp1.err;
  EXPECT_TRUE(exp1.out == grown.out);
  ToolRun exp2 = run("export '" + store + "' 2");
  ASSERT_EQ(exp2.status, 0) << exp2.err;
  EXPECT_EQ(exp2.out, handmade);

  // The store is what the service reads: LoadMindsicle gives the same bytes.
  {
    auto db = DB::Open(store);
    ASSERT_TRUE(db.has_value()) << db.error().Text();
    auto doc = db->LoadMindsicle(2);
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(*doc, handmade);
  }

  ToolRun show = run("show '" + store + "' 2");
  ASSERT_EQ(show.status, 0) << show.err;
  EXPECT_EQ(show.out,
            "generation 2: " + std::to_string(handmade.size()) + " bytes, 2 nodes, 1 edges\n"
            "spore: none\n"
            "health: nodes=2 occupied=1 vacant=1 avg_lock_in=2/1 max_lock_in=2/1 ambiguous=0 occupancy=1/2 "
            "accretion_ready=0 dissolve_soft=0\n");

  ToolRun all = run("show '" + store + "'");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.out.rfind("generation 1: " + std::to_string(grown.out.size()) + " bytes, 12 nodes, ", 0), 0u) << all.out;
  EXPECT_NE(all.out.find("spore: 6 nodes, 50% occupied\ntype signature:\n  punct                count=1    connectivity=0.0\n"),
            std::string::npos)
      << all.out;
  EXPECT_NE(all.out.find("element types:\n  w1                   3\nhealth: nodes=12 "), std::string::npos) << all.out;
  EXPECT_NE(all.out.find("\ngeneration 2: "), std::string::npos) << all.out;
}

TEST_F(ModelToolTest, SeededNucleationIsRepeatable) {
  spit(path("spore.json"), kSpore);
  const std::string seed(64, 'a');
  ToolRun a = run("nucleate '" + path("spore.json") + "' 30 " + seed);
  ToolRun b = run("nucleate '" + path("spore.json") + "' 30 " + seed);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  auto ma = mindsicle::Decode(a.out), mb = mindsicle::Decode(b.out);
  ASSERT_TRUE(ma.has_value() && mb.has_value());
  // Equal apart from the time of freezing.
  mb->FrozenAt = ma->FrozenAt;
  std::string ja, jb;
  ASSERT_TRUE(ma->AppendJson(ja, false).has_value());
  ASSERT_TRUE(mb->AppendJson(jb, false).has_value());
  EXPECT_EQ(ja, jb);
  EXPECT_EQ(ma->Nodes->size(), 30u);
}

// Every file of a store directory: its size, modification time and bytes.
struct FileState {
  uintmax_t size;
  fs::file_time_type modified;
  std::string bytes;
  bool operator==(const FileState&) const = default;
};
std::map<std::string, FileState> snapshot(const std::string& dir) {
  std::map<std::string, FileState> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    out[e.path().filename().string()] = {e.file_size(), e.last_write_time(), quorvel::testing::Slurp(e.path().string())};
  }
  return out;
}

// show, export, judge and eval read a store without creating, locking or
// rewriting anything in it: they succeed while another process holds the
// store open for writing, and leave every file as it was (names, sizes,
// times and bytes), then and after it is closed.
TEST_F(ModelToolTest, ReadingCommandsLeaveTheStoreAlone) {
  spit(path("gen.json"), R"({"nodes":[{"id":0,"constraints":["w1"],"occupant":{"type":"w1","value":"a"}}]})");
  spit(path("note.txt"), "a b c");
  spit(path("human.txt"), "A human note of more than fifty bytes, for eval to judge.\n\nAnd a second one, also "
                          "long enough to count.\n");
  const std::string store = path("store");
  // One generation, so one table file: the writer opened below has no
  // compaction to start, and any change to the files would be the readers'.
  ASSERT_EQ(run("import '" + store + "' 1 '" + path("gen.json") + "'").status, 0);
  const std::string reads[] = {
      "show '" + store + "'",
      "export '" + store + "' 1",
      "judge '" + store + "' --passes 1 --troll-memory '" + store + "' --troll-passes 1 '" + path("note.txt") + "'",
      "eval '" + store + "' --passes 1 --human '" + path("human.txt") + "'",
  };
  const auto closed = snapshot(store);
  for (const std::string& args : reads) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(snapshot(store), closed) << args;
  }
  auto writer = DB::Open(store);  // holds the store's lock
  ASSERT_TRUE(writer.has_value()) << writer.error().Text();
  const auto open = snapshot(store);
  for (const std::string& args : reads) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_NE(r.out, "") << args;
    EXPECT_EQ(snapshot(store), open) << args;
  }
}

TEST_F(ModelToolTest, FailuresAreOneLineWithStatusOne) {
  spit(path("spore.json"), kSpore);
  spit(path("bad.json"), R"({"nodes":[{"hex":256}]})");
  spit(path("good.json"), R"({"nodes":[]})");
  spit(path("badspore.json"), R"({"occupied":"3"})");
  const std::string store = path("store");
  struct Case {
    const char* label;
    std::string args;
    std::string wantErr;  // a part of the error line
  } cases[] = {
      {"no command", "", "missing command"},
      {"unknown command", "frobnicate", "unknown command"},
      {"import arity", "import '" + store + "' 1", "usage: import"},
      {"import bad generation", "import '" + store + "' -1 '" + path("good.json") + "'", "invalid generation"},
      {"import generation too large", "import '" + store + "' 4294967296 '" + path("good.json") + "'", "invalid generation"},
      {"import missing file", "import '" + store + "' 1 '" + path("nope.json") + "'", "nope.json"},
      {"import refused document", "import '" + store + "' 1 '" + path("bad.json") + "'", "decode"},
      {"export no store", "export '" + store + "' 1", "open memory: " + store + ": no model store there"},
      {"show no store", "show '" + store + "'", "open memory: " + store + ": no model store there"},
      {"judge no store", "judge '" + store + "' --passes 1 '" + path("good.json") + "'", "open memory"},
      {"eval no store", "eval '" + store + "' --passes 1 --human '" + path("good.json") + "'",
       "init detector: open memory: " + store + ": no model store there"},
      {"nucleate huge size", "nucleate '" + path("spore.json") + "' 9223372036854775807", "invalid size"},
      {"nucleate size past the limit", "nucleate '" + path("spore.json") + "' 1000001", "at most 1000000"},
      {"nucleate bad size", "nucleate '" + path("spore.json") + "' ten", "invalid size"},
      {"nucleate short seed", "nucleate '" + path("spore.json") + "' 5 abcd", "invalid seed"},
      {"nucleate not a spore", "nucleate '" + path("badspore.json") + "' 5", "decode"},
  };
  for (const auto& c : cases) {
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_NE(r.err.find(c.wantErr), std::string::npos) << c.label << ": " << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.label << ": one line: " << r.err;
  }
  // Nothing was created by the refused imports, nor by the reading commands
  // pointed at a path without a store.
  EXPECT_FALSE(fs::exists(store));
  // An existing directory that holds no store stays empty.
  fs::create_directory(store);
  for (const std::string& args : {"show '" + store + "'", "export '" + store + "' 1",
                                  "eval '" + store + "' --passes 1 --human '" + path("good.json") + "'"}) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("no model store there"), std::string::npos) << args << ": " << r.err;
  }
  EXPECT_TRUE(fs::is_empty(store));
  fs::remove(store);

  // A missing generation in an existing store.
  ASSERT_EQ(run("import '" + store + "' 1 '" + path("good.json") + "'").status, 0);
  for (const std::string& args : {"export '" + store + "' 2", "show '" + store + "' 1 2"}) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_NE(r.err.find("Key not found"), std::string::npos) << r.err;
  }
  ToolRun help = run("--help");
  EXPECT_EQ(help.status, 0);
  for (const char* name : {"import", "export", "show", "nucleate"}) {
    EXPECT_NE(help.out.find(name), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace quorvel::memory
