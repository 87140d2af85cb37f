/*
 * Tests the corpus-file side of harvesting: which texts CorpusText keeps, how CorpusAppender
 * writes records that end in a "%" line and reopens existing files, how it handles a torn tail,
 * and how harvest state is saved and loaded. SetUp gives each fixture test a fresh temporary
 * directory and TearDown removes it, so the files named through path() never outlive one test. The
 * appender tests leave a scope before ReadCorpus reads the file back, so the appender is destroyed
 * first.
 */
#include "train/harvest_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/read_file.h"
#include "train/corpus.h"

namespace quorvel::train {
namespace {

namespace fs = std::filesystem;

// A failed read gives an empty string, so a file that was never created compares equal to empty
// expected content.
std::string slurp(const std::string& path) { return base::ReadAll(path).value_or(std::string()); }

class HarvestFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quorvel-harvest-file-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in tmpl's own buffer, so dir_ takes the name of the directory it
    // actually created. A null result fails SetUp, and the test body does not run.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps cleanup from throwing when the directory is already gone.
    fs::remove_all(dir_, ec);
  }
  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string dir_;
};

// want holds the text CorpusText keeps, or nullopt when it rejects the input. For example,
// "two\nlines\n\n\r\n" loses all of its trailing breaks and becomes "two\nlines". A line that is
// exactly "%" is refused, while a "%" inside a line, doubled, or after a space is kept.
TEST(CorpusTextTest, Table) {
  struct Case {
    const char* label;
    std::string content;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"plain", "gm friends", "gm friends"},
      {"trailing line breaks go", "two\nlines\n\n\r\n", "two\nlines"},
      {"crlf lines read back as lf", "a\r\nb", "a\nb"},
      {"blank lines inside stay", "a\n\nb", "a\n\nb"},
      {"percent line", "before\n%\nafter", std::nullopt},
      {"percent line with crlf", "before\r\n%\r\nafter", std::nullopt},
      {"percent alone", "%", std::nullopt},
      {"percent inside a line is fine", "100% sure\n%%\n %", "100% sure\n%%\n %"},
      {"blank", " \t\n\n", std::nullopt},
      {"blank lines of blanks", " \n \r\n\t", std::nullopt},
      {"empty", "", std::nullopt},
      {"nul byte kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CorpusText(c.content), c.want) << c.label;
    // Whatever is kept reads back from a corpus file as itself, alone.
    if (c.want) {
      // The appended "\n%\n" matches the record ending the appender writes, so SplitTexts must
      // return exactly the one kept text, including an embedded NUL byte.
      EXPECT_EQ(SplitTexts(*c.want + "\n%\n"), std::vector<std::string>{*c.want}) << c.label;
    }
  }
}

TEST_F(HarvestFileTest, AppendedTextsReadBackInOrder) {
  {
    auto out = CorpusAppender::Open(path("c"), false);
    ASSERT_TRUE(out) << out.error().Text();
    ASSERT_TRUE(out->Append("first note"));
    ASSERT_TRUE(out->Append("second\n\nnote"));
    ASSERT_TRUE(out->Sync());
    EXPECT_EQ(out->Notes(), 2);
    // After Sync, Bytes must equal the number of bytes actually on disk.
    EXPECT_EQ(out->Bytes(), static_cast<int64_t>(slurp(path("c")).size()));
    EXPECT_TRUE(out->Contains("first note"));
  }
  auto back = ReadCorpus({path("c")});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<std::string>{"first note", "second\n\nnote"}));
  // Opened again: the texts already there are known, the count goes on.
  auto again = CorpusAppender::Open(path("c"), false);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->Notes(), 2);
  EXPECT_TRUE(again->Contains("second\n\nnote"));
  // Contains matches whole texts only, and "second" is just the start of a stored note.
  EXPECT_FALSE(again->Contains("second"));
}

TEST_F(HarvestFileTest, SingleNoteFileIsStillAFortuneFile) {
  // Without its "%" line a one-note file would be read as paragraphs.
  {
    auto out = CorpusAppender::Open(path("c"), false);
    ASSERT_TRUE(out);
    // No Sync is called, so the record must reach the file by the time the appender leaves scope.
    ASSERT_TRUE(out->Append("one\n\ntwo paragraphs"));
  }
  auto back = ReadCorpus({path("c")});
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, std::vector<std::string>{"one\n\ntwo paragraphs"});
}

// With false, Open refuses a file whose tail is not a whole record and leaves it unchanged. With
// true, it cuts the file back to the end of the last complete "\n%\n" record. For "a\n%\nb\n%",
// the last "%" has no line break, so only "a\n%\n" remains.
TEST_F(HarvestFileTest, TornTailIsCutOnlyFromOwnFiles) {
  struct Case {
    const char* label;
    std::string content;
    std::string cut;  // what remains when the tail is cut
  };
  const Case cases[] = {
      {"after a record", "a\n%\nb\n%\nhalf a no", "a\n%\nb\n%\n"},
      {"half a separator", "a\n%\nb\n%", "a\n%\n"},
      {"nothing whole", "half", ""},
  };
  for (const Case& c : cases) {
    // Binary mode keeps the bytes on disk identical to content, with no newline translation.
    std::ofstream(path("t"), std::ios::binary | std::ios::trunc) << c.content;
    auto strict = CorpusAppender::Open(path("t"), false);
    EXPECT_FALSE(strict) << c.label;
    EXPECT_EQ(slurp(path("t")), c.content) << c.label << ": a file of unknown make is left alone";
    auto own = CorpusAppender::Open(path("t"), true);
    ASSERT_TRUE(own) << c.label;
    EXPECT_EQ(slurp(path("t")), c.cut) << c.label;
    // Bytes reports the size after the cut. For example, "a\n%\nb\n%\n" is 8.
    EXPECT_EQ(own->Bytes(), static_cast<int64_t>(c.cut.size())) << c.label;
    ASSERT_TRUE(own->Append("new"));
    // The new record follows the cut directly, so no torn bytes remain before it.
    EXPECT_EQ(slurp(path("t")), c.cut + "new\n%\n") << c.label;
  }
}

// Loading a missing state file succeeds with an empty optional instead of failing. A saved state
// loads back equal, including a cursor of -1 with its flag set.
TEST_F(HarvestFileTest, StateRoundTripAndMissingFile) {
  auto none = LoadHarvestState(path("s"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  HarvestState st;
  st.since = 0;
  st.until = 1669766400;
  st.relays["wss://relay.example.org"] = RelayCursor{1669000000, false};
  st.relays["ws://10.0.0.5:7777/path"] = RelayCursor{-1, true};
  ASSERT_TRUE(SaveHarvestState(path("s"), st));
  auto back = LoadHarvestState(path("s"));
  ASSERT_TRUE(back) << back.error().Text();
  ASSERT_TRUE(back->has_value());
  EXPECT_EQ(**back, st);
  // No ".tmp" file is left beside the state after a successful save.
  EXPECT_FALSE(fs::exists(path("s") + ".tmp"));
}

// Each content must fail with an error that mentions "read harvest state". The cases are an empty
// file, a wrong first line, a header with no window line, a relay line whose second number is 2, a
// relay line with one field fewer, and a window bound with trailing letters.
TEST_F(HarvestFileTest, DamagedStateIsAnError) {
  const char* contents[] = {
      "",
      "something else\n",
      "quorvel-harvest-state 1\n",
      "quorvel-harvest-state 1\nwindow 1 2\nrelay 5 2 wss://x.example\n",
      "quorvel-harvest-state 1\nwindow 1 2\nrelay 5 0\n",
      "quorvel-harvest-state 1\nwindow 1 2x\n",
  };
  for (const char* c : contents) {
    // Text mode is enough here because these contents hold only "\n" line breaks.
    std::ofstream(path("s"), std::ios::trunc) << c;
    auto st = LoadHarvestState(path("s"));
    EXPECT_FALSE(st) << c;
    if (!st) {
      EXPECT_NE(st.error().Text().find("read harvest state"), std::string::npos) << c;
    }
  }
}

}  // namespace
}  // namespace quorvel::train
