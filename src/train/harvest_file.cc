/*
 * Keeps the corpus file and the resume state file of a harvest. Open reads the existing corpus,
 * cuts a torn tail when allowed, and loads every text into a set that Contains checks for
 * duplicates. Append adds one record at the end and Sync flushes it to disk. The state file is a
 * few plain text lines, parsed by LoadHarvestState and written by SaveHarvestState through a
 * temporary file and a rename. CorpusText and HasSeparatorLine decide which note contents may
 * become records.
 */
#include "train/harvest_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/read_file.h"
#include "train/corpus.h"

namespace quorvel::train {
namespace {

// errno is read first, before Format or message can overwrite it.
base::Error errnoError(std::string_view step, const std::string& path) {
  const int e = errno;
  return base::Error::Wrap(base::Format("%s %s: %s", step, path, std::generic_category().message(e)),
                           base::Error::FromCode(std::error_code(e, std::generic_category())));
}

// Short writes are continued and EINTR is retried. Any other failure, or a write of zero bytes,
// returns false, and the caller builds its error from errno.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// The length of `content` up to the end of its last "%" line ("\n%\n"), or
// 0 when it has none.
size_t lastRecordEnd(std::string_view content) {
  // A file whose first text is empty starts with "%\n", which has no newline before it. For
  // example, "%\nab" gives 2, "a\n%\nbc" gives 4 (keeping "a\n%\n"), and text with no separator
  // gives 0, so all of it is cut.
  if (content.starts_with("%\n") && content.find("\n%\n") == std::string_view::npos) return 2;
  size_t at = content.rfind("\n%\n");
  return at == std::string_view::npos ? 0 : at + 3;
}

}  // namespace

// The last line, which has no newline, is checked too because substr(0, npos) takes the rest. A
// trailing "\r" is stripped first, so "%\r\n" counts as a separator line. Empty content gives
// false.
bool HasSeparatorLine(std::string_view content) {
  while (true) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line == "%") return true;
    if (nl == std::string_view::npos) return false;
    content.remove_prefix(nl + 1);
  }
}

// The content is refused when the reader gives back anything other than exactly one text.
std::optional<std::string> CorpusText(std::string_view content) {
  if (HasSeparatorLine(content)) return std::nullopt;
  // Read back the way the corpus reader reads the record, so that what is
  // compared for duplicates is exactly what later commands see.
  std::string record(content);
  record += "\n%\n";
  std::vector<std::string> texts = SplitTexts(record);
  if (texts.size() != 1) return std::nullopt;
  // White space alone (line breaks included) is no text worth a record.
  if (texts[0].find_first_not_of(" \t\n\r\v\f") == std::string::npos) return std::nullopt;
  return std::move(texts[0]);
}

// With O_APPEND every write lands at the current end, including after the ftruncate below. The
// contents are read through the path, not through fd.
base::Result<CorpusAppender> CorpusAppender::Open(const std::string& path, bool cutTornTail) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(errnoError("open", path));
  CorpusAppender out(path, fd);
  auto content = base::ReadAll(path);
  if (!content) return base::Fail(content.error());
  // Empty, ending in "\n%\n", or exactly "%\n" (one empty text) are the only endings accepted as
  // whole.
  if (!content->empty() && !content->ends_with("\n%\n") && *content != "%\n") {
    if (!cutTornTail) {
      return base::Fail(base::Error::New(base::Format(
          "%s does not end with a line holding only %%: not a corpus this command appends to", path)));
    }
    // The in-memory content is cut to the same length as the file, so bytes_ and the texts read
    // below match what stays on disk.
    content->resize(lastRecordEnd(*content));
    if (::ftruncate(fd, static_cast<off_t>(content->size())) != 0) return base::Fail(errnoError("truncate", path));
  }
  out.bytes_ = static_cast<int64_t>(content->size());
  // notes_ counts every text, repeats included, while texts_ keeps each distinct text once.
  for (std::string& t : SplitTexts(*content)) {
    ++out.notes_;
    out.texts_.insert(std::move(t));
  }
  return out;
}

// fd is set to -1 in the moved-from object so its destructor does not close the descriptor that
// Open hands back by value.
CorpusAppender::CorpusAppender(CorpusAppender&& other) noexcept
    : path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)),
      notes_(other.notes_),
      bytes_(other.bytes_),
      texts_(std::move(other.texts_)) {}

CorpusAppender::~CorpusAppender() {
  if (fd_ >= 0) ::close(fd_);
}

// The counters change only after the whole record has been written. A failed write may leave part
// of a record, which a later Open with cutTornTail removes. texts_ stores the text without its
// separator, as Contains expects.
base::Result<void> CorpusAppender::Append(const std::string& text) {
  std::string record = text;
  record += "\n%\n";
  if (!writeAll(fd_, record)) return base::Fail(errnoError("write", path_));
  ++notes_;
  bytes_ += static_cast<int64_t>(record.size());
  texts_.insert(text);
  return base::Ok();
}

// Checkpoint calls this before saving the state, so the state never refers to notes that are not
// on disk.
base::Result<void> CorpusAppender::Sync() {
  if (::fdatasync(fd_) != 0) return base::Fail(errnoError("sync", path_));
  return base::Ok();
}

std::string HarvestStatePath(const std::string& corpusPath) { return corpusPath + ".harvest-state"; }

// One fact per line:
//   quorvel-harvest-state 1
//   window SINCE UNTIL
//   relay UNTIL DONE URL        (DONE is 0 or 1; URLs hold no blanks)
base::Result<std::optional<HarvestState>> LoadHarvestState(const std::string& path) {
  std::optional<HarvestState> none;
  // Only ENOENT means there is no state. Any other access failure falls through to ReadAll, which
  // reports it.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return none;
  auto content = base::ReadAll(path);
  auto bad = [&](std::string_view cause) {
    return base::Fail(base::Error::New(base::Format("read harvest state %s: %s", path, cause)));
  };
  if (!content) return bad(content.error().Text());
  HarvestState st;
  bool header = false, window = false;
  std::string_view rest = *content;
  // Lines are split at "\n" and blank lines are skipped. The first non-blank line must be the
  // header.
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string line(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (line.empty()) continue;
    long long a = 0, b = 0;
    int used = 0;
    if (!header) {
      if (line != "quorvel-harvest-state 1") return bad("unknown format");
      header = true;
    } else if (std::sscanf(line.c_str(), "window %lld %lld%n", &a, &b, &used) == 2 &&
               static_cast<size_t>(used) == line.size()) {
      st.since = a;
      st.until = b;
      window = true;
    } else if (std::sscanf(line.c_str(), "relay %lld %lld %n", &a, &b, &used) == 2 && used > 0 &&
               static_cast<size_t>(used) < line.size() && (b == 0 || b == 1)) {
      st.relays[line.substr(static_cast<size_t>(used))] = RelayCursor{a, b == 1};
    } else {
      return bad(base::Format("bad line %q", line));
    }
  }
  // An empty file or a header alone fails here. Relay lines are optional.
  if (!window) return bad("no window");
  return std::optional<HarvestState>(std::move(st));
}

base::Result<void> SaveHarvestState(const std::string& path, const HarvestState& state) {
  std::string text = base::Format("quorvel-harvest-state 1\nwindow %d %d\n", state.since, state.until);
  for (const auto& [url, cur] : state.relays) {
    text += base::Format("relay %d %d %s\n", cur.until, cur.done ? 1 : 0, url);
  }
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return base::Fail(errnoError("write harvest state", tmp));
  // The data is flushed before the rename, so the name never points to a file whose contents are
  // still unwritten.
  const bool ok = writeAll(fd, text) && ::fdatasync(fd) == 0;
  ::close(fd);
  if (!ok) return base::Fail(errnoError("write harvest state", tmp));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return base::Fail(errnoError("write harvest state", path));
  return base::Ok();
}

}  // namespace quorvel::train
