/*
 * Formats timestamped log lines and writes each one to a switchable descriptor while holding one
 * mutex. It also escapes outside text so that it prints as a single line.
 */
#include "base/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quorvel::base {
namespace {

// A function-local static, so the mutex is constructed on first use even when logging runs during
// static initialisation.
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::atomic<int> gLogFd{2};

std::string prefixed(std::string_view message) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  size_t n = strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, n);
  line.append(message);
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

void writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // A short write continues from where it stopped and EINTR retries; any other error drops the
    // rest of the line silently.
    ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void LogLine(std::string_view message) {
  std::string line = prefixed(message);
  std::lock_guard lock(logMutex());
  writeAll(gLogFd.load(), line);
}

void SetLogFd(int fd) { gLogFd.store(fd); }

void FatalLine(std::string_view message) {
  std::string line = prefixed(message);
  {
    std::lock_guard lock(logMutex());
    writeAll(gLogFd.load(), line);
  }
  // The scope releases the lock first; _Exit then skips atexit handlers and static destructors.
  _Exit(1);
}

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t w;
    uint32_t cp = DecodeUTF8(text, i, w);
    auto c = static_cast<unsigned char>(text[i]);
    bool invalid = cp == 0xFFFD && w == 1;
    if (invalid || cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0) || cp == 0x2028 || cp == 0x2029) {
      char buf[12];
      if (invalid) snprintf(buf, sizeof buf, "\\x%02x", c);
      else if (cp == '\n') snprintf(buf, sizeof buf, "\\n");
      else if (cp == '\r') snprintf(buf, sizeof buf, "\\r");
      else if (cp == '\t') snprintf(buf, sizeof buf, "\\t");
      else snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(i, w));
    }
    i += w;
  }
  return out;
}

}  // namespace quorvel::base
