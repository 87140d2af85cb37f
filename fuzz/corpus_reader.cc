// The corpus reader splits whatever bytes a corpus file holds into texts:
// growing and evaluation read package files and standard input through it.
// For any bytes, SplitTexts must agree with a slow reading written straight
// from its contract (lines end at "\n" with one "\r" before it dropped; a
// file with a line "%" is a fortune file whose texts lie between such lines,
// any other file's texts lie between blank lines; a text is its lines joined
// by "\n" without trailing line breaks, and is dropped when nothing but
// blanks is left), and every text must be non-empty, end in no line break
// and appear in the file in order. Deduplicate keeps the first of each text
// and nothing else.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "train/corpus.h"

namespace {

bool blankChars(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// The contract, one byte at a time.
std::vector<std::string> oracle(std::string_view content) {
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line has started and not yet ended
  for (char c : content) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      line.clear();
      open = false;
    } else {
      line.push_back(c);
      open = true;
    }
  }
  if (open) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  bool fortune = false;
  for (const std::string& l : lines) fortune = fortune || l == "%";

  std::vector<std::string> texts;
  std::vector<std::string> run;
  auto finish = [&] {
    std::string text;
    for (const std::string& l : run) text += l + "\n";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty() && !blankChars(text)) texts.push_back(text);
    run.clear();
  };
  for (const std::string& l : lines) {
    const bool separator = fortune ? l == "%" : blankChars(l);
    if (separator) {
      finish();
    } else {
      run.push_back(l);
    }
  }
  finish();
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quorvel;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> texts = train::SplitTexts(content);
  FUZZ_CHECK(texts == oracle(content), "the texts the contract gives");

  // The file with each line's "\r\n" as "\n": every text lies in it, in order.
  std::string lf;
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\r' && (i + 1 == content.size() || content[i + 1] == '\n')) continue;
    lf.push_back(content[i]);
  }
  size_t from = 0;
  for (const std::string& t : texts) {
    FUZZ_CHECK(!t.empty(), "no empty text");
    FUZZ_CHECK(t.back() != '\n' && t.back() != '\r', "no trailing line break");
    const size_t at = lf.find(t, from);
    FUZZ_CHECK(at != std::string::npos, "texts appear in the file in order");
    from = at + t.size();
  }

  const std::vector<std::string> unique = train::Deduplicate(texts);
  std::set<std::string> seen;
  std::vector<std::string> want;
  for (const std::string& t : texts) {
    if (seen.insert(t).second) want.push_back(t);
  }
  FUZZ_CHECK(unique == want, "the first of each text, in order");
  return 0;
}
