#include "chainstore/chain_store.h"

#include <cstdint>

#include "base/format.h"
#include "mindsicle/mindsicle.h"

namespace quorvel::chainstore {

using base::Errorf;
using base::Fail;
using base::Result;

Result<grammar::CompactChain> LoadChain(const std::string& dir, int64_t passes, const LoadTexts& texts) {
  // Entry 0 must exist: a chain of no passes would have nothing to score.
  if (passes < 1) return Fail(Errorf(texts.badPasses, passes));
  // Read-only: loading a chain never creates, locks or rewrites a store.
  auto db = memory::DB::OpenReadOnly(dir);
  if (!db) return Fail(Errorf(texts.open, db.error()));
  // One decoder for the chain: its parser's buffers, sized by the first
  // document, serve every later one.
  mindsicle::Decoder decoder;
  grammar::CompactChain chain;
  for (int64_t g = 1; g <= passes; ++g) {
    // Generation 1 is the word lattice, every later one an event lattice;
    // only the error texts tell them apart.
    auto fail = [&](const char* wordText, const char* eventText, const base::Error& err) {
      return g == 1 ? Fail(Errorf(wordText, err)) : Fail(Errorf(eventText, g, err));
    };
    // Generations are 32-bit keys; a chain longer than that cannot be stored.
    auto doc = g <= int64_t{UINT32_MAX} ? db->LoadMindsicle(static_cast<uint32_t>(g))
                                        : Result<std::string>(Fail(memory::NotFound()));
    if (!doc) return fail(texts.loadWord, texts.loadEvent, doc.error());
    auto m = decoder.Decode(*doc);
    if (!m) return fail(texts.unmarshalWord, texts.unmarshalEvent, m.error());
    auto compact = m->ThawCompact();
    if (!compact) return fail(texts.unmarshalWord, texts.unmarshalEvent, compact.error());
    chain.emplace_back(std::move(*compact));
  }
  // The store is closed here and, on the ways out above, by the handle's
  // destructor; a close error is ignored either way.
  (void)db->Close();
  return chain;
}

}  // namespace quorvel::chainstore
