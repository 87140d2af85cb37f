#include "service/startup/judge_mode.h"

#include <cstdio>

#include "base/format.h"
#include "base/hex.h"
#include "base/read_file.h"
#include "service/detect/detect.h"
#include "service/settings.h"

namespace quorvel::service {

JudgeOutput JudgeText(const Options& o, const std::string& content, const std::string& executable) {
  JudgeOutput out;
  auto detector = NewDetector(o.memory, o.passes, o.window);
  if (!detector) {
    out.error = base::Format("init detector: %v", detector.error());
    return out;
  }
  if (!o.trollMemory.empty()) {
    if (auto loaded = (*detector)->LoadTrollLattices(o.trollMemory, o.trollPasses); !loaded) {
      out.error = base::Format("init troll detector: %v", loaded.error());
      return out;
    }
  }
  out.text = (*detector)->Detect({}, content).String(projectLink);
  if (auto self = base::ReadAll(executable)) out.text += base::Format("binary sha256: %s\n", base::Sha256Hex(*self));
  return out;
}

int RunJudge(const Options& o) {
  auto content = base::ReadAll(o.judge);
  if (!content) {
    fprintf(stderr, "judge: %s\n", content.error().Text().c_str());
    return 1;
  }
  JudgeOutput r = JudgeText(o, *content);
  if (!r.error.empty()) {
    fprintf(stderr, "%s\n", r.error.c_str());
    return 1;
  }
  fputs(r.text.c_str(), stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace quorvel::service
