// Linked into every test program: exports the source and build tree paths as
// QUORVEL_SOURCE_DIR and QUORVEL_BINARY_DIR (unless already set), so tests and
// the helper scripts they start can find scripts, data and executables.
#include <cstdlib>

namespace {

struct ExportTestPaths {
  ExportTestPaths() {
    setenv("QUORVEL_SOURCE_DIR", QUORVEL_SOURCE_DIR_DEFAULT, 0);
    setenv("QUORVEL_BINARY_DIR", QUORVEL_BINARY_DIR_DEFAULT, 0);
  }
} exportTestPaths;

}  // namespace

namespace quorvel::testing {

const char* CompiledSourceDir() { return QUORVEL_SOURCE_DIR_DEFAULT; }
const char* CompiledBinaryDir() { return QUORVEL_BINARY_DIR_DEFAULT; }

}  // namespace quorvel::testing
