// The subcommands of quorvel-model and the helpers they share.
//
// Each subcommand gets its arguments after the subcommand name and returns
// the process status. On failure it returns an error instead of printing:
// main prints it as one line on standard error and exits with status 1, and
// a subcommand writes to standard output only after everything succeeded.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "axiom/axiom.h"
#include "base/error.h"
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

// The whole table, in --help order.
std::span<const Command> Commands();

// ---- Shared helpers (common.cc).

// A generation number: decimal digits only, 0 to 4294967295.
base::Result<uint32_t> ParseGeneration(std::string_view text);
// The whole content of a file.
base::Result<std::string> ReadFile(const std::string& path);
// Opens an existing store, refusing a directory that holds none (opening
// would otherwise create an empty store as a side effect).
base::Result<memory::DB> OpenExisting(const std::string& dir);
// Constraints of the tag's vocabulary: event tags get the BondEvent
// grammar's constraint, every other tag the NaturalText one.
axiom::ConstraintFactory VocabularyFactory();

}  // namespace quorvel::tools
