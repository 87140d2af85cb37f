// The files of a harvest: the corpus file it appends notes to, and the small
// state file beside it that lets an interrupted harvest go on where it
// stopped.
//
// The corpus file is a fortune file (corpus.h): every text is followed by a
// line holding only "%", written with one append, so the file always ends at
// a text boundary except after a crash in the middle of a write; opening it
// again cuts such a torn tail off. A note whose content has a line that is
// exactly "%" would split into two texts on reading, so it is not stored.
//
// The state file records the time window and, per relay, the `until` of the
// next page to ask for and whether the relay's window is exhausted. It is
// replaced atomically (written beside, then renamed), and only after the
// notes it vouches for are on disk, so it never claims more than the corpus
// holds; re-fetched notes are dropped as duplicates of the file's texts.
//
// Thread safety: a CorpusAppender belongs to one thread; the functions are
// pure or touch only the files named.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/error.h"

namespace quorvel::train {

// True when a line of `content` (line breaks "\n" or "\r\n") is exactly "%".
bool HasSeparatorLine(std::string_view content);

// The text the corpus reader will give back for a note's content: lines
// ending in "\r\n" end in "\n", trailing line breaks are gone. Nothing for a
// content with a "%" line or one of white space alone.
std::optional<std::string> CorpusText(std::string_view content);

class CorpusAppender {
 public:
  // Opens (creating it when missing) the corpus file at `path` for
  // appending and reads the texts already there. A file that does not end
  // with a "%" line has a torn last record: with `cutTornTail` (the file is
  // known to be a harvest's own) it is cut off, otherwise opening fails
  // rather than append to, or cut, a file of unknown make.
  static base::Result<CorpusAppender> Open(const std::string& path, bool cutTornTail);
  CorpusAppender(CorpusAppender&& other) noexcept;
  CorpusAppender& operator=(CorpusAppender&&) = delete;
  ~CorpusAppender();

  // True when the file already holds `text` (a CorpusText).
  bool Contains(const std::string& text) const { return texts_.contains(text); }
  // The bytes Append adds for `text`.
  static int64_t RecordBytes(const std::string& text) { return static_cast<int64_t>(text.size()) + 3; }
  // Appends `text` and its separator line in one write.
  base::Result<void> Append(const std::string& text);
  // Flushes the appended records to the disk.
  base::Result<void> Sync();

  int64_t Notes() const { return notes_; }
  int64_t Bytes() const { return bytes_; }

 private:
  CorpusAppender(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::string path_;
  int fd_ = -1;
  int64_t notes_ = 0, bytes_ = 0;
  std::unordered_set<std::string> texts_;
};

// Where one relay's harvest stands.
struct RelayCursor {
  int64_t until = 0;  // the `until` of the next page
  bool done = false;  // no notes older than `until` are left in the window
  friend bool operator==(const RelayCursor&, const RelayCursor&) = default;
};

struct HarvestState {
  int64_t since = 0, until = 0;
  std::map<std::string, RelayCursor> relays;  // by normalised relay URL
  friend bool operator==(const HarvestState&, const HarvestState&) = default;
};

// The state file of the corpus file `corpusPath`.
std::string HarvestStatePath(const std::string& corpusPath);

// The saved state; nothing when the file does not exist. Errors read
// "read harvest state <path>: <cause>".
base::Result<std::optional<HarvestState>> LoadHarvestState(const std::string& path);
// Replaces the state file atomically.
base::Result<void> SaveHarvestState(const std::string& path, const HarvestState& state);

}  // namespace quorvel::train
