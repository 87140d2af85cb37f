// Logging to standard error: every line starts with the local time as
// "2025/03/07 14:05:09 ", a missing final newline is added, and each line is
// written with one write(2) under a mutex so lines never interleave.
//
// Thread safety: all functions may be called from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace quorvel::base {

// Writes one already formatted message as a log line.
void LogLine(std::string_view message);

// Sends log lines to `fd` instead of standard error (tests capture them this way).
void SetLogFd(int fd);

template <typename... Args>
void Logf(std::string_view format, const Args&... args) {
  LogLine(Format(format, args...));
}

// Writes the line, then ends the process at once with status 1.
[[noreturn]] void FatalLine(std::string_view message);

template <typename... Args>
[[noreturn]] void Fatalf(std::string_view format, const Args&... args) {
  FatalLine(Format(format, args...));
}

// Escapes control bytes and invalid UTF-8 of text that comes from outside
// (close reasons, peer error texts), so a peer cannot forge or split log lines.
std::string EscapeForLog(std::string_view text);

}  // namespace quorvel::base
