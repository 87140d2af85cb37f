// FUZZ_CHECK(cond, what): a property a fuzz target asserts about its input.
// A failure prints the condition and aborts, which libFuzzer reports as a
// crash (and saves the input) and the replay build reports as a failed test.
// Unlike assert it stays on in every build type.
#pragma once

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(cond, what)                                                                   \
  do {                                                                                           \
    if (!(cond)) {                                                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s (%s)\n", __FILE__, __LINE__, #cond, (what)); \
      std::abort();                                                                              \
    }                                                                                            \
  } while (0)
