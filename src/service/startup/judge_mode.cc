/*
 * Gives the verdict text for a file's content with no network: JudgeModeText loads a detector from
 * the options, judges the text and cites the executable's digest, and RunJudge maps the outcome to
 * output and an exit status.
 */
#include "service/startup/judge_mode.h"

#include <cstdio>

#include "base/format.h"
#include "base/hex.h"
#include "base/read_file.h"
#include "detect/load.h"
#include "detect/verdict_text.h"
#include "service/settings.h"

namespace quorvel::service {

JudgeOutput JudgeModeText(const Options& o, const std::string& content, const std::string& executable) {
  JudgeOutput out;
  auto detector = detect::LoadDetector(DetectorSettingsOf(o));
  if (!detector) {
    out.error = detector.error().Text();
    return out;
  }
  detect::SelfCitation self;
  // If the executable cannot be read, self.sha256 stays unset and the verdict is still printed.
  if (auto exe = base::ReadAll(executable)) self.sha256 = base::Sha256Hex(*exe);
  out.text = detect::VerdictText((*detector)->Detect({}, content), self);
  return out;
}

int RunJudge(const Options& o) {
  auto content = base::ReadAll(o.judge);
  if (!content) {
    fprintf(stderr, "judge: %s\n", content.error().Text().c_str());
    return 1;
  }
  JudgeOutput r = JudgeModeText(o, *content);
  if (!r.error.empty()) {
    fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  fputs(r.text.c_str(), stdout);
  // A write that fails only at the flush still ends with status 1.
  return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace quorvel::service
