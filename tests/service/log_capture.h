// Captures the log lines written while a LogCapture lives (into a memory
// file), readable at any time. One capture at a time per process.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "base/log.h"

namespace quorvel::testing {

class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log", 0)) { base::SetLogFd(fd_); }
  ~LogCapture() {
    base::SetLogFd(2);
    close(fd_);
  }
  std::string Text() const {
    std::string out;
    char buf[65536];
    off_t off = 0;
    for (;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }
  size_t Count(const std::string& needle) const {
    std::string t = Text();
    size_t n = 0;
    for (size_t at = t.find(needle); at != std::string::npos; at = t.find(needle, at + 1)) ++n;
    return n;
  }

 private:
  int fd_;
};

}  // namespace quorvel::testing
