/*
 * Turns files into texts and sorts texts into shares by hashing their bytes. ReadCorpus reads each
 * path, with standard input read once, and passes the content to SplitTexts. SplitTexts cuts it at
 * "%" lines or at blank lines. Deduplicate keeps the first copy of each text. InShare, HeldOut and
 * SelectHeldOut place a text by a bucket from 0 to 99 that comes from its fingerprint alone, so no
 * state is shared between calls.
 */
#include "train/corpus.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "base/format.h"
#include "base/read_file.h"
#include "train/picks.h"

namespace quorvel::train {
namespace {

// Lines without their line break ("\r\n" or "\n").
std::vector<std::string_view> lines(std::string_view content) {
  std::vector<std::string_view> out;
  while (!content.empty()) {
    size_t nl = content.find('\n');
    std::string_view line = content.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    content.remove_prefix(nl + 1);
  }
  return out;
}

bool blank(std::string_view line) {
  return line.find_first_not_of(" \t\v\f") == std::string_view::npos;
}

void flush(std::vector<std::string>& out, std::string& text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (!text.empty() && !blank(text)) out.push_back(std::move(text));
  text.clear();
}

}  // namespace

std::vector<std::string> SplitTexts(std::string_view content) {
  std::vector<std::string_view> ls = lines(content);
  bool fortune = false;
  // One "%" line anywhere puts the whole file in fortune mode, and blank lines then stay inside
  // texts.
  for (std::string_view l : ls) fortune = fortune || l == "%";
  std::vector<std::string> out;
  std::string text;
  for (std::string_view l : ls) {
    if (fortune ? l == "%" : blank(l)) {
      flush(out, text);
      continue;
    }
    text.append(l);
    text.push_back('\n');
  }
  flush(out, text);
  return out;
}

base::Result<std::vector<std::string>> ReadCorpus(const std::vector<std::string>& paths) {
  std::vector<std::string> texts;
  bool stdinRead = false;
  for (const std::string& path : paths) {
    if (path == "-") {
      // A repeated "-" is skipped because standard input has already been consumed.
      if (stdinRead) continue;
      stdinRead = true;
    }
    auto content = base::ReadAll(path);
    if (!content) return base::Fail(content.error());
    for (std::string& t : SplitTexts(*content)) texts.push_back(std::move(t));
  }
  return texts;
}

bool InShare(std::string_view text, std::string_view salt, int64_t percent) {
  uint64_t h = Fingerprint(text);
  // Rehashing the salt followed by the decimal fingerprint gives a share that is independent of
  // the unsalted one.
  if (!salt.empty()) h = Fingerprint(std::string(salt) + std::to_string(h));
  // FNV-1a of texts that differ only at the end differ only in a few bits;
  // a finaliser spreads them over the whole word before bucketing.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  // The high half of h*100 maps h evenly onto 0..99; for example, h = 2^63 gives bucket 50. A
  // percent of 0 selects nothing and a percent of 100 selects everything.
  auto bucket = static_cast<int64_t>((static_cast<__uint128_t>(h) * 100) >> 64);
  return bucket < percent;
}

bool HeldOut(std::string_view text, int64_t percent) { return InShare(text, "", percent); }

std::vector<std::string> Deduplicate(std::vector<std::string> texts) {
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> out;
  std::vector<bool> keep(texts.size());
  // The views point into texts, which are not moved until every insert has been made.
  for (size_t i = 0; i < texts.size(); ++i) keep[i] = seen.insert(texts[i]).second;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (keep[i]) out.push_back(std::move(texts[i]));
  }
  return out;
}

std::vector<std::string> SelectHeldOut(std::vector<std::string> texts, int64_t percent, bool keep) {
  std::vector<std::string> out;
  for (std::string& t : texts) {
    if (HeldOut(t, percent) == keep) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace quorvel::train
