// The subcommands of quorvel-model and the helpers they share.
//
// Each subcommand gets its arguments after the subcommand name and returns
// the process status. On failure it returns an error instead of printing:
// main prints it as one line on standard error and exits with status 1, and
// a subcommand writes to standard output only after everything succeeded.
#pragma once

#include <initializer_list>
#include <span>
#include <utility>
#include <vector>
#include <string>
#include <string_view>

#include "axiom/axiom.h"
#include "base/error.h"
#include "base/flags.h"
#include "memory/memory.h"

namespace quorvel::tools {

using Args = std::span<const std::string_view>;

// The text a successful subcommand prints on standard output.
using Output = base::Result<std::string>;

struct Command {
  std::string_view name;
  std::string_view usage;    // the arguments, as shown in --help
  std::string_view summary;  // one line
  Output (*run)(Args args);
  std::string_view help;     // further text for "COMMAND --help"; may be empty
};

Output Import(Args args);
Output Export(Args args);
Output Show(Args args);
Output Nucleate(Args args);
Output Judge(Args args);
Output Grow(Args args);
Output Eval(Args args);
Output Markov(Args args);
Output Design(Args args);
Output Harvest(Args args);

// The whole table, in --help order.
std::span<const Command> Commands();

Output Evidence(Args args);

// ---- Shared helpers (common.cc).

// A collection's or style group's name: its file name without the extension
// ("-" for standard input).
std::string GroupName(const std::string& path);
// Many corpus files in one provenance line: their count and the SHA-256 of
// their "name sha256" lines, one per line in argument order.
std::string CorpusSummary(const std::vector<std::string>& digests);

// A generation number: decimal digits only, 0 to 4294967295.
base::Result<uint32_t> ParseGeneration(std::string_view text);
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
    Args args, std::initializer_list<std::string_view> names);
// The --seed flag of the subcommands that draw at random.
struct SeedFlag {
  std::string text = "0";
  // Defines --seed on `flags`.
  void Define(base::FlagSet& flags, std::string_view help = "seed, 1 to 16 hex digits");
  // The seed given: 1 to 16 hex digits; otherwise fails with "invalid seed
  // \"TEXT\": want 1 to 16 hex digits".
  base::Result<uint64_t> Value() const;
};
// Defines the flags of the commands that share a corpus out by the texts'
// fingerprints: --seed, --hold-out PCT and --calibration PCT, each command
// with its own help for the two shares.
void DefineShareFlags(base::FlagSet& flags, SeedFlag& seed, int64_t* holdOut, std::string_view holdOutHelp,
                      int64_t* calibration, std::string_view calibrationHelp);
// Constraints of the tag's vocabulary: event tags get the BondEvent
// grammar's constraint, every other tag the NaturalText one.
axiom::ConstraintFactory VocabularyFactory();

}  // namespace quorvel::tools
