#include "base/format.h"
#include "mindsicle/mindsicle.h"
#include "base/read_file.h"
#include "quorvel_model/commands.h"

namespace quorvel::tools {

// import DIR GEN FILE: the file must decode as a mindsicle; its bytes are
// stored unchanged, so export gives back exactly the file.
Output Import(Args args) {
  if (args.size() != 3) return base::Fail(base::Error::New("usage: import DIR GEN FILE"));
  const std::string dir(args[0]), file(args[2]);
  auto gen = ParseGeneration(args[1]);
  if (!gen) return base::Fail(gen.error());
  auto doc = base::ReadAll(file);
  if (!doc) return base::Fail(doc.error());
  // Decode before the store is touched: a refused file leaves no trace.
  if (auto m = mindsicle::Decode(*doc); !m) return base::Fail(base::Errorf("decode %s: %w", file, m.error()));
  auto db = memory::DB::Open(dir);
  if (!db) return base::Fail(base::Errorf("open memory: %w", db.error()));
  if (auto r = db->StoreMindsicle(*gen, *doc); !r) {
    return base::Fail(base::Errorf("store mindsicle gen %d: %w", *gen, r.error()));
  }
  if (auto r = db->Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  return std::string();
}

}  // namespace quorvel::tools
