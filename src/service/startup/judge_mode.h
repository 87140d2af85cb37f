// quorvel -judge FILE: the verdict this executable gives a text, without the
// network.
//
// Verdicts are reproducible: the detector's random picks come from the judged
// text, so the same executable, chain and flags give the same verdict for the
// same note. A person whose note was judged can fetch the executable a
// verdict cites (its "download:" line), check its SHA-256 against the
// "binary sha256:" line, and run it with -judge on the note's text: it prints
// the verdict text the service published (the part above "binary sha256:"),
// followed by this executable's own digest line.
//
// Thread safety: runs on the calling thread before any other starts.
#pragma once

#include <string>

#include "service/startup/options.h"

namespace quorvel::service {

// The text printed for `content`: the verdict text a published verdict
// carries, then "binary sha256: " and the digest of `executable` (omitted
// when it cannot be read). Loading errors come back as
// "init detector: ..." / "init troll detector: ...".
struct JudgeOutput {
  std::string text;
  std::string error;  // empty on success
};
JudgeOutput JudgeModeText(const Options& o, const std::string& content, const std::string& executable = "/proc/self/exe");

// Runs the -judge mode: reads o.judge ("-" for standard input), prints the
// verdict on standard output and returns the exit status (0, or 1 with the
// error on standard error).
int RunJudge(const Options& o);

}  // namespace quorvel::service
