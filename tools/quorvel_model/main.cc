// quorvel-model: fills, inspects and checks model stores, and grows test
// models from spores.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel_model/commands.h"
#include "spore/doc_json.h"

namespace quorvel::tools {

std::span<const Command> Commands() {
  static const Command kCommands[] = {
      {"import", "DIR GEN FILE", "decode FILE as a mindsicle and store it as generation GEN", Import},
      {"export", "DIR GEN", "print the document stored as generation GEN", Export},
      {"show", "DIR [GEN...]", "describe the given generations (all when none is given)", Show},
      {"nucleate", "SPORE.json SIZE [SEED]", "grow a lattice from a spore and print it as a mindsicle", Nucleate},
      {"judge", "DIR [--passes N] [--window N] [--troll-memory DIR --troll-passes N] [FILE...]",
       "print the detector's verdict text for each FILE (standard input when none)", Judge},
  };
  return kCommands;
}

namespace {

std::string usage() {
  std::string out = "usage: quorvel-model COMMAND ARGS...\n\ncommands:\n";
  for (const Command& c : Commands()) {
    std::string head = "  " + std::string(c.name) + " " + std::string(c.usage);
    if (head.size() < 34) head.resize(34, ' ');
    out += head + "  " + std::string(c.summary) + "\n";
  }
  out +=
      "\nSEED is 64 hex digits (32 bytes); with it nucleation bridges only the tags the grammar lets\n"
      "neighbour each other, at positions drawn from the seed.\n";
  return out;
}

int fail(std::string_view msg) {
  std::string line = "quorvel-model: " + std::string(msg) + "\n";
  fwrite(line.data(), 1, line.size(), stderr);
  return 1;
}

}  // namespace
}  // namespace quorvel::tools

int main(int argc, char** argv) {
  using namespace quorvel::tools;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return fail("missing command; see quorvel-model --help");
  if (args[0] == "--help" || args[0] == "-help" || args[0] == "-h" || args[0] == "help") {
    std::string text = usage();
    fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  for (const Command& c : Commands()) {
    if (c.name != args[0]) continue;
    Output out = c.run(std::span(args).subspan(1));
    if (!out) return fail(std::string(c.name) + ": " + out.error().Text());
    quorvel::spore::FdWriter w(STDOUT_FILENO);
    auto r = w.Write(*out);
    if (r.Err) return fail(std::string(c.name) + ": write output: " + r.Err->Text());
    return 0;
  }
  return fail("unknown command \"" + std::string(args[0]) + "\"; see quorvel-model --help");
}
