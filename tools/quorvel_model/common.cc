#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/hex.h"
#include "grammar/constraint.h"
#include "grammar/grammar.h"
#include "quorvel_model/commands.h"
#include "train/picks.h"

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

// Takes file lists out of a command's arguments so that the rest can go to
// base::FlagSet. Each of `names` opens a list, written -NAME or --NAME
// (-NAME=PATH also adds PATH); a list takes the arguments that follow it up
// to the next one that starts with "-" and is longer than "-" (which is
// standard input, a path like any other). Every other argument, in order,
// is returned for the flag parser, so flags may come before, between or
// after the lists. Returns the lists in the order of `names` (a name given
// twice gathers both lists; a name not given has an empty list) and the
// remaining arguments. A path that starts with "-" must be written "./-x".
std::pair<std::vector<std::vector<std::string>>, std::vector<std::string>> SplitLists(
    Args args, std::initializer_list<std::string_view> names) {
  std::vector<std::vector<std::string>> lists(names.size());
  std::vector<std::string> flags;
  std::vector<std::string>* into = &flags;
  for (std::string_view arg : args) {
    // "-" alone is standard input, a path like any other.
    const bool flag = arg.size() > 1 && arg[0] == '-';
    if (!flag) {
      into->emplace_back(arg);
      continue;
    }
    std::string_view name = arg.substr(arg.starts_with("--") ? 2 : 1);
    std::optional<std::string_view> attached;
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      attached = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    into = &flags;
    size_t i = 0;
    for (std::string_view n : names) {
      if (n == name) {
        into = &lists[i];
        break;
      }
      ++i;
    }
    if (into == &flags) {
      flags.emplace_back(arg);
    } else if (attached) {
      into->emplace_back(*attached);
    }
  }
  return {std::move(lists), std::move(flags)};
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

void SeedFlag::Define(base::FlagSet& flags, std::string_view help) { flags.String("seed", &text, std::string(help)); }

void DefineShareFlags(base::FlagSet& flags, SeedFlag& seed, int64_t* holdOut, std::string_view holdOutHelp,
                      int64_t* calibration, std::string_view calibrationHelp) {
  seed.Define(flags);
  flags.Int("hold-out", holdOut, std::string(holdOutHelp));
  flags.Int("calibration", calibration, std::string(calibrationHelp));
}

base::Result<uint64_t> SeedFlag::Value() const {
  auto seed = train::ParseSeed(text);
  if (!seed) return base::Fail(base::Errorf("invalid seed %q: want 1 to 16 hex digits", text));
  return *seed;
}

std::string GroupName(const std::string& path) {
  if (path == "-") return "-";
  return std::filesystem::path(path).stem().string();
}

std::string CorpusSummary(const std::vector<std::string>& digests) {
  std::string all;
  for (const std::string& d : digests) all += d + "\n";
  return base::Format("%d files, sha256 of their digests %s", digests.size(), base::Sha256Hex(all));
}

}  // namespace quorvel::tools
