// quorvel: watches Nostr for text notes, judges them, publishes verdicts.
#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "service/startup/judge_mode.h"
#include "service/startup/options.h"
#include "service/startup/startup.h"

int main(int argc, char** argv) {
  quorvel::base::PrepareProcess();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string message;
  auto parsed = quorvel::service::ParseCommandLine(args, message);
  // After -h (status 0) or a bad flag (status 2) there are no options, only a status; the prepared
  // message is written and the process exits with that status.
  if (auto* status = std::get_if<int>(&parsed)) {
    fputs(message.c_str(), stderr);
    return *status;
  }
  const auto& options = std::get<quorvel::service::Options>(parsed);
  // A -judge file selects the offline mode, so Run never starts.
  if (!options.judge.empty()) return quorvel::service::RunJudge(options);
  return quorvel::service::Run(options);
}
