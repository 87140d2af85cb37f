// quorvel-model: fills, inspects and checks model stores, grows chains from
// corpora and evaluates them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_model/commands.h"
#include "spore/doc_json.h"

namespace quorvel::tools {

// Long help texts that the table below points at; each command's own file defines its text, as
// markov.cc defines kMarkovHelp.
extern const char kGrowHelp[];
extern const char kEvalHelp[];
extern const char kMarkovHelp[];
extern const char kDesignHelp[];
extern const char kHarvestHelp[];
extern const char kEvidenceHelp[];

std::span<const Command> Commands() {
  // A function-local static table, built on the first call. Its order is the order in which usage
  // lists commands and in which lookups and typo suggestions scan it, so on a tie in
  // unknownCommand the earlier entry wins.
  static const Command kCommands[] = {
      {"import", "DIR GEN FILE", "decode FILE as a mindsicle and store it as generation GEN", Import, ""},
      {"export", "DIR GEN", "print the document stored as generation GEN", Export, ""},
      {"show", "DIR [GEN...]", "describe the given generations (all when none is given)", Show, ""},
      {"nucleate", "SPORE.json SIZE [SEED]", "grow a lattice from a spore and print it as a mindsicle", Nucleate,
       "SEED is 64 hex digits (32 bytes); with it nucleation bridges only the tags the grammar lets\n"
       "neighbour each other, at positions drawn from the seed.\n"},
      {"judge", "DIR [--passes N] [--window N] [--scoring chain|evidence] [--troll-memory DIR --troll-passes N] [FILE...]",
       "print the detector's verdict text for each FILE (standard input when none)", Judge,
       "Loads the chains as the service does and prints the verdict text a published verdict would\n"
       "carry, for each FILE (\"-\" or none: standard input). Flags come before the files.\n"},
      {"grow", "DIR [--passes N] [--size SITES] [--seed HEX64] CORPUS...",
       "grow a calibrated chain from a corpus into a new store DIR", Grow, kGrowHelp},
      {"eval", "DIR --human PATH... [--machine PATH...] [--passes N] [--scoring chain|evidence] [--threshold X] [--repeat K]",
       "measure a chain on labelled texts: false accusations, detection, flips", Eval, kEvalHelp},
      {"markov", "[--count N] [--order K] [--seed HEX] CORPUS...",
       "write texts from a word-level Markov chain (a weak machine class)", Markov, kMarkovHelp},
      {"design", "--human PATH... --machine PATH... [--seed HEX64] [--hold-out-groups G,G]",
       "search a designed chain's structure on labelled corpora and print its recipe", Design, kDesignHelp},
      {"evidence", "train|import|transfer ...",
       "train, store and measure an evidence model that reads a text's words", Evidence, kEvidenceHelp},
      {"harvest", "[--since T] [--until T] [--max-notes N] [--max-bytes N] [--max-time D] FILE RELAY...",
       "collect the kind-1 notes of a time window from relays into a corpus file", Harvest, kHarvestHelp},
  };
  // The span views the static array, so it stays valid for the life of the program.
  return kCommands;
}

namespace {

std::string usage() {
  std::string out = "usage: quorvel-model COMMAND ARGS...\n\ncommands:\n";
  for (const Command& c : Commands()) {
    out += "  " + std::string(c.name) + " " + std::string(c.usage) + "\n      " + std::string(c.summary) + "\n";
  }
  out += "\n\"quorvel-model COMMAND --help\" describes one command.\n";
  return out;
}

// A bare "help" counts as a help word only as the first argument; main keeps it from acting as one
// after a command name.
bool isHelp(std::string_view a) { return a == "--help" || a == "-help" || a == "-h" || a == "help"; }

// One command's usage: its arguments, what it does and its longer text.
std::string commandUsage(const Command& c) {
  std::string out = "usage: quorvel-model " + std::string(c.name) + " " + std::string(c.usage) + "\n\n" +
                    std::string(c.summary) + "\n";
  // Import and export have an empty help text, so their usage ends with the summary and no blank
  // line.
  if (!c.help.empty()) out += "\n" + std::string(c.help);
  return out;
}

// Edit distance, for suggesting the command a typo meant.
size_t distance(std::string_view a, std::string_view b) {
  // Levenshtein distance kept in one row: before row[j] is overwritten, it holds the previous
  // row's value, and diag carries the previous row's value at j-1.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      // row[j]+1 deletes a character of a, row[j-1]+1 inserts one of b, and diag substitutes when
      // the characters differ; "shwo" against "show" gives 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diag = up;
    }
  }
  return row[b.size()];
}

std::string unknownCommand(std::string_view name) {
  std::string names;
  const Command* near = nullptr;
  // Starting at 3 means only distances 1 and 2 can win. Callers pass names that matched no
  // command, so the distance is never 0.
  size_t best = 3;  // suggest only within two edits
  for (const Command& c : Commands()) {
    names += (names.empty() ? "" : ", ") + std::string(c.name);
    if (size_t d = distance(name, c.name); d < best) {
      best = d;
      near = &c;
    }
  }
  std::string msg = "unknown command \"" + std::string(name) + "\"";
  if (near != nullptr) msg += " (did you mean " + std::string(near->name) + "?)";
  return msg + "; commands: " + names;
}

// Writes the raw bytes, so text holding NUL characters is printed whole.
void writeOut(std::FILE* f, const std::string& text) { fwrite(text.data(), 1, text.size(), f); }

// Returns the exit status 1, so callers can return fail(...) straight from main.
int fail(std::string_view msg) {
  writeOut(stderr, "quorvel-model: " + std::string(msg) + "\n");
  return 1;
}

}  // namespace
}  // namespace quorvel::tools

int main(int argc, char** argv) {
  using namespace quorvel::tools;
  // Skips argv[0], the program name.
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return fail("missing command; see quorvel-model --help");
  if (isHelp(args[0])) {
    // "help COMMAND" is the same as "COMMAND --help".
    if (args.size() > 1) {
      for (const Command& c : Commands()) {
        // The comma operator prints the usage and then yields exit status 0.
        if (c.name == args[1]) return writeOut(stdout, commandUsage(c)), 0;
      }
      return fail(unknownCommand(args[1]));
    }
    return writeOut(stdout, usage()), 0;
  }
  for (const Command& c : Commands()) {
    if (c.name != args[0]) continue;
    // "COMMAND --help", "-help" or "-h" prints the command's usage without running it, while
    // "COMMAND help" is handed to the command as an ordinary argument.
    if (args.size() > 1 && isHelp(args[1]) && args[1] != "help") return writeOut(stdout, commandUsage(c)), 0;
    // The command sees only the arguments after its name.
    Output out = c.run(std::span(args).subspan(1));
    if (!out) return fail(std::string(c.name) + ": " + out.error().Text());
    // A successful command's output goes to standard output through FdWriter; if that write fails,
    // the error names the command and the exit status is 1.
    quorvel::spore::FdWriter w(STDOUT_FILENO);
    auto r = w.Write(*out);
    if (r.Err) return fail(std::string(c.name) + ": write output: " + r.Err->Text());
    return 0;
  }
  // Reached only when no table entry matched the first argument.
  return fail(unknownCommand(args[0]));
}
