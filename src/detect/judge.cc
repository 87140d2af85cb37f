#include "detect/judge.h"

#include <vector>

#include "base/hex.h"
#include "enzyme/text.h"
#include "probe/text_picks.h"

namespace quorvel::detect {

grammar::Verdict JudgeText(std::stop_token stop, const grammar::CompactChain& main,
                           const grammar::CompactChain* troll, std::string_view text, int64_t window) {
  // The window keeps the first `window` tokens; the rest of the text is never
  // digested, which gives the same tokens as digesting it and discarding them.
  std::vector<enzyme::TokenClass> tokens = enzyme::Text().Classes(text, window);
  const base::Sha256Digest digest = base::Sha256(text);
  probe::TextPicks picks(digest, 0);
  grammar::Verdict v = grammar::Score(grammar::WalkChain(stop, main, tokens, grammar::kProbeSteps, picks));
  if (troll && !troll->empty()) {
    probe::TextPicks trollPicks(digest, 1);
    grammar::ScoreTroll(v, grammar::WalkChain(stop, *troll, tokens, grammar::kProbeSteps, trollPicks));
  }
  return v;
}

}  // namespace quorvel::detect
