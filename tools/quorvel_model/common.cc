#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/format.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "quorvel_model/commands.h"

namespace quorvel::tools {

base::Result<uint32_t> ParseGeneration(std::string_view text) {
  uint64_t v = 0;
  if (text.empty() || text.size() > 10) return base::Fail(base::Errorf("invalid generation %q", text));
  for (char c : text) {
    if (c < '0' || c > '9') return base::Fail(base::Errorf("invalid generation %q", text));
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > UINT32_MAX) return base::Fail(base::Errorf("invalid generation %q", text));
  return static_cast<uint32_t>(v);
}

base::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Fail(base::Errorf("read %s: %s", path, std::strerror(errno)));
  std::string data;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size > 0) {
    // Spare capacity doubles as the JSON parser's padding.
    data.reserve(static_cast<size_t>(size) + 64);
    data.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(data.data(), size);
  } else {
    // Not seekable (a pipe): read to the end.
    in.clear();
    in.seekg(0);
    std::ostringstream ss;
    ss << in.rdbuf();
    data = ss.str();
  }
  if (in.bad()) return base::Fail(base::Errorf("read %s: %s", path, std::strerror(errno)));
  return data;
}

// Read-only: the reading commands never create, lock or rewrite the store
// they inspect, and so also work while a writer holds it open.
base::Result<memory::DB> OpenExisting(const std::string& dir) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::path(dir) / "CURRENT", ec)) {
    return base::Fail(base::Errorf("%s: no model store there", dir));
  }
  return memory::DB::OpenReadOnly(dir);
}

axiom::ConstraintFactory VocabularyFactory() {
  auto words = grammar::ConstraintFactoryFor(grammar::NaturalText());
  auto events = grammar::ConstraintFactoryFor(grammar::BondEvent());
  std::vector<std::string> eventTags = grammar::BondEvent().Tags();  // sorted
  return [words, events, eventTags](std::string_view tag) -> axiom::ConstraintPtr {
    if (std::binary_search(eventTags.begin(), eventTags.end(), tag)) return events(tag);
    return words(tag);
  };
}

}  // namespace quorvel::tools
