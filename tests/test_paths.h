// Where tests find the source tree (scripts, test data) and the build tree
// (the executables). The environment variables QUORVEL_SOURCE_DIR and
// QUORVEL_BINARY_DIR override the paths compiled in by the build.
#pragma once

#include <cstdlib>
#include <string>

namespace quorvel::testing {

// The paths the build compiled into tests/test_env.cc.
const char* CompiledSourceDir();
const char* CompiledBinaryDir();

inline std::string SourceDir() {
  const char* env = std::getenv("QUORVEL_SOURCE_DIR");
  return env && *env ? env : CompiledSourceDir();
}

inline std::string BinaryDir() {
  const char* env = std::getenv("QUORVEL_BINARY_DIR");
  return env && *env ? env : CompiledBinaryDir();
}

}  // namespace quorvel::testing
