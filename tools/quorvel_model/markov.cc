// quorvel-model markov: texts from a word-level Markov chain, the weak
// stand-in for machine-written text in evaluations (see train/markov.h).
#include <string>
#include <vector>

#include "base/flags.h"
#include "base/format.h"
#include "quorvel_model/commands.h"
#include "train/corpus.h"
#include "train/markov.h"
#include "train/picks.h"

namespace quorvel::tools {

// Defined with external linkage so that main.cc's command table can point at it; on --help it is
// printed ahead of the flag set's own usage.
extern const char kMarkovHelp[] =
    "usage: quorvel-model markov [--count N] [--order K] [--seed HEX] [--held-out PCT] CORPUS...\n"
    "\n"
    "Writes N texts (fortune format, separated by lines holding \"%\") made by a word-level\n"
    "Markov chain of order K learnt from the corpus: each next word is drawn among the words\n"
    "that followed the last K words somewhere in the corpus. With --held-out PCT only the\n"
    "texts that grow --hold-out PCT set aside are learnt from. This is a weak stand-in for\n"
    "machine-written text, not text written by a language model.\n";

Output Markov(Args args) {
  // By default the command writes 1000 texts from a two-word context and learns from the whole
  // corpus (heldOut 0).
  int64_t count = 1000, order = 2, heldOut = 0;
  SeedFlag seed;
  base::FlagSet flags("quorvel-model markov");
  flags.Int("count", &count, "texts to write");
  flags.Int("order", &order, "words of context");
  seed.Define(flags, "seed, hex");
  flags.Int("held-out", &heldOut, "learn only from the held-out share of this percent (0: all)");
  auto parsed = flags.Parse(std::vector<std::string>(args.begin(), args.end()));
  if (parsed.outcome == base::FlagSet::Outcome::Help) return std::string(kMarkovHelp) + "\n" + flags.Usage();
  if (parsed.outcome == base::FlagSet::Outcome::Error) return base::Fail(base::Error::New(parsed.error));
  if (parsed.rest.empty()) return base::Fail(base::Error::New("no CORPUS given"));
  // A count of 0 is accepted and gives empty output; the order must be from 1 to 8 words.
  if (count < 0 || order < 1 || order > 8) return base::Fail(base::Error::New("--count or --order out of range"));
  auto seedValue = seed.Value();
  if (!seedValue) return base::Fail(seedValue.error());
  auto texts = train::ReadCorpus(parsed.rest);
  if (!texts) return base::Fail(texts.error());
  // Duplicates are dropped before any held-out share is chosen, so the share is taken of distinct
  // texts.
  std::vector<std::string> source = train::Deduplicate(std::move(*texts));
  // With heldOut 0 or less, the chain learns from every distinct text.
  if (heldOut > 0) source = train::SelectHeldOut(std::move(source), heldOut, true);
  train::MarkovText chain(source, static_cast<int>(order));
  std::string out;
  // Each text is followed by a line holding "%", so a count of 2 gives "t1\n%\nt2\n%\n".
  for (const std::string& t : chain.Generate(static_cast<size_t>(count), *seedValue)) out += t + "\n%\n";
  return out;
}

}  // namespace quorvel::tools
