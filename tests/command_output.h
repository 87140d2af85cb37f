// Running a shell command from a test: its standard output and how it ended.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace quorvel::testing {

struct CommandResult {
  std::string out;  // standard output, whole
  int status = -1;  // exit status; -1 when it did not exit normally or could not start
};

// Runs `command` through the shell and waits for it to end.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace quorvel::testing
