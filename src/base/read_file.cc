/*
 * Reads a whole file, or standard input, into a string in 64 KiB chunks.
 */
#include "base/read_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/format.h"

namespace quorvel::base {

Result<std::string> ReadAll(const std::string& path) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return Fail(Errorf("read %s: %s", path, std::strerror(errno)));
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  // errno is taken before fclose can change it; standard input is never closed.
  int err = std::ferror(f) ? errno : 0;
  if (f != stdin) std::fclose(f);
  if (err != 0) return Fail(Errorf("read %s: %s", path, std::strerror(err)));
  return out;
}

}  // namespace quorvel::base
