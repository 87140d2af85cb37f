#include "base/format.h"
#include "quorvel_model/commands.h"

namespace quorvel::tools {

// export DIR GEN: the stored bytes, exactly as they are. Read-only, like
// every reading command: nothing in DIR is created, locked or rewritten.
Output Export(Args args) {
  if (args.size() != 2) return base::Fail(base::Error::New("usage: export DIR GEN"));
  auto gen = ParseGeneration(args[1]);
  if (!gen) return base::Fail(gen.error());
  auto db = memory::DB::OpenReadOnly(std::string(args[0]));
  if (!db) return base::Fail(base::Errorf("open memory: %w", db.error()));
  auto doc = db->LoadMindsicle(*gen);
  if (!doc) return base::Fail(base::Errorf("load mindsicle gen %d: %w", *gen, doc.error()));
  if (auto r = db->Close(); !r) return base::Fail(base::Errorf("close memory: %w", r.error()));
  return std::move(*doc);
}

}  // namespace quorvel::tools
