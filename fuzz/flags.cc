// The command line parser on arbitrary argument vectors (the input's bytes,
// split at NUL bytes, which no argument can hold). Any vector must parse or
// be refused without crashing: the outcome is options, the usage (status 0)
// or an error (status 2) whose text starts with one line and then the usage.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_check.h"
#include "service/startup/options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (;;) {
    size_t nul = in.find('\0');
    args.emplace_back(in.substr(0, nul));
    if (nul == std::string_view::npos) break;
    in.remove_prefix(nul + 1);
  }
  std::string err;
  auto result = quorvel::service::ParseCommandLine(args, err);
  if (std::holds_alternative<quorvel::service::Options>(result)) return 0;
  int status = std::get<int>(result);
  FUZZ_CHECK(status == 0 || status == 2, "status 0 or 2");
  FUZZ_CHECK(err.rfind("Usage of quorvel:") != std::string::npos, "the usage is printed");
  if (status == 2) FUZZ_CHECK(err.find('\n') < err.rfind("Usage of quorvel:"), "one error line before the usage");
  return 0;
}
