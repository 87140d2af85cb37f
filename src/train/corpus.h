// Corpora: texts read from plain text files (one text per paragraph, that is
// per run of lines between blank lines) or from fortune files (texts between
// lines holding only "%"), and the deterministic held-out share.
//
// A file is a fortune file when any of its lines is exactly "%"; otherwise it
// is plain text. "-" reads standard input. Texts are kept byte for byte
// (invalid UTF-8 included; the digest copes with it), without the separator
// lines and without trailing line breaks; empty texts are dropped.
//
// Thread safety: plain functions over values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quorvel::train {

// The texts of one file's content.
std::vector<std::string> SplitTexts(std::string_view content);

// The texts of every file in order ("-": standard input, read once).
base::Result<std::vector<std::string>> ReadCorpus(const std::vector<std::string>& paths);

// The held-out share: a text belongs to it when its fingerprint falls in the
// first `percent` of 100 buckets. It depends on the text's bytes alone, so the
// same text is held out wherever it appears (duplicates never straddle the
// split), whatever the file order.
bool HeldOut(std::string_view text, int64_t percent);

// Like HeldOut for another, independent share named by `salt` (the
// calibration share is drawn from what is not held out).
bool InShare(std::string_view text, std::string_view salt, int64_t percent);

// The texts without exact repeats, first occurrence kept (some packages ship
// one collection twice, in two encodings).
std::vector<std::string> Deduplicate(std::vector<std::string> texts);

// The texts that are (keep == true) or are not (keep == false) held out.
std::vector<std::string> SelectHeldOut(std::vector<std::string> texts, int64_t percent, bool keep);

}  // namespace quorvel::train
