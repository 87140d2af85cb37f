#include <charconv>
#include <ctime>

#include "base/format.h"
#include "base/hex.h"
#include "grammar/grammar.h"
#include "mindsicle/mindsicle.h"
#include "base/read_file.h"
#include "quorvel_model/commands.h"
#include "spore/spore.h"

namespace quorvel::tools {
namespace {

// Ten times the sites of the largest trained model; a lattice this size takes
// a few hundred megabytes.
constexpr int64_t maxNucleateSize = 1'000'000;

mindsicle::Time nowUTC() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  mindsicle::Time t;
  t.Year = tm.tm_year + 1900;
  t.Month = tm.tm_mon + 1;
  t.Day = tm.tm_mday;
  t.Hour = tm.tm_hour;
  t.Minute = tm.tm_min;
  t.Second = tm.tm_sec;
  return t;
}

}  // namespace

// nucleate SPORE.json SIZE [SEED]: the grown lattice as an indented
// mindsicle document carrying the spore it was grown from. With SEED the
// bridges follow the grammars (a token tag pair when NaturalText allows it,
// any two event tags) at seeded positions; without it every pair of tags is
// bridged evenly.
Output Nucleate(Args args) {
  if (args.size() != 2 && args.size() != 3) {
    return base::Fail(base::Error::New("usage: nucleate SPORE.json SIZE [SEED]"));
  }
  const std::string file(args[0]);
  int64_t size = 0;
  auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), size);
  if (ec != std::errc() || end != args[1].data() + args[1].size()) {
    return base::Fail(base::Errorf("invalid size %q", args[1]));
  }
  // Every site is a node in memory and a record in the output: a size beyond
  // what memory holds would end in an allocation failure part way through.
  if (size > maxNucleateSize) return base::Fail(base::Errorf("invalid size %q: at most %d", args[1], maxNucleateSize));
  std::array<unsigned char, 32> seed{};
  if (args.size() == 3 && !base::HexDecodeFixed(args[2], seed)) {
    return base::Fail(base::Errorf("invalid seed %q: want 64 hex digits", args[2]));
  }
  auto text = base::ReadAll(file);
  if (!text) return base::Fail(text.error());
  auto sp = spore::Decode(*text);
  if (!sp) return base::Fail(base::Errorf("decode %s: %w", file, sp.error()));

  const axiom::ConstraintFactory factory = VocabularyFactory();
  std::unique_ptr<lattice::Lattice> lat;
  if (args.size() == 3) {
    spore::NeighborRule rule = [](std::string_view a, std::string_view b) {
      return grammar::NaturalText().CanNeighbor(a, b) || grammar::BondEvent().CanNeighbor(a, b);
    };
    spore::ChaCha8Rand::Seed s;
    std::copy(seed.begin(), seed.end(), s.begin());
    lat = sp->NucleateGrammar(size, rule, s, factory);
  } else {
    lat = sp->Nucleate(size, factory);
  }
  mindsicle::Mindsicle m = mindsicle::Freeze(*lat, std::move(*sp), nowUTC());
  std::string out;
  if (auto r = m.AppendJson(out, true); !r) return base::Fail(base::Errorf("encode: %w", r.error()));
  out += '\n';
  return out;
}

}  // namespace quorvel::tools
