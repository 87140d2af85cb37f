#include "train/design_model.h"

#include <algorithm>

#include "grammar/chain_walk.h"
#include "grammar/verdict.h"
#include "probe/seqprobe.h"

namespace quorvel::train {

StepTable StepTableOf(const DesignedPass& p) {
  StepTable s;
  const size_t n = p.Tags();
  for (size_t t = 0; t < n; ++t) s.present[t] = p.present[t] != 0;
  auto edge = [&](size_t a, size_t b) { return s.present[a] && s.present[b] && p.link[a][b] == 1; };
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      uint8_t d = 3;
      if (!s.present[b] || !s.present[a]) {
        d = 3;
      } else if (a == b) {
        d = 0;
      } else if (p.link[a][b] == 1) {
        d = 1;
      } else if (p.link[a][b] == 2) {
        d = 2;
      } else {
        for (size_t c = 0; c < n && d == 3; ++c) {
          if (edge(a, c) && edge(c, b)) d = 2;
        }
      }
      s.depth[a][b] = d;
    }
  }
  for (size_t b = 0; b < n; ++b) s.depth[StepTable::kNoCursor][b] = s.present[b] ? 0 : 3;
  return s;
}

namespace {

// The probe's random walk to a site of tag `want` (findMatchingOccupant on
// the compact form), drawing exactly the picks the probe draws.
bool findSite(const lattice::Compact& l, uint32_t want, probe::TextPicks& picks) {
  const size_t size = l.Size();
  if (size == 0) return false;
  auto n = static_cast<uint32_t>(picks.Below(size));
  for (int i = 0; i < probe::findWalkLimit; ++i) {
    if (l.TagOf(n) == want) return true;
    const uint32_t degree = l.Degree(n);
    if (degree == 0) return false;
    n = l.Neighbor(n, static_cast<uint32_t>(picks.Below(degree)));
  }
  return false;
}

// The chain code of tag t of a designed pass (classes for the first pass,
// event tags for later ones).
grammar::TagCode codeOf(size_t pass, size_t t) {
  if (pass == 0) return grammar::TokenCode(static_cast<enzyme::TokenClass>(t));
  return grammar::EventCode(grammar::TokenCode(static_cast<enzyme::TokenClass>(t / 2)), t % 2 == 0);
}

// The last pass's tally of one text.
grammar::ChainTally walkText(const std::vector<StepTable>& tables, const grammar::CompactChain& chain,
                             const std::vector<enzyme::TokenClass>& tokens, probe::TextPicks picks,
                             std::vector<uint8_t>& tags) {
  grammar::ChainTally tally;
  tally.Passes.resize(1);
  tags.resize(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) tags[i] = static_cast<uint8_t>(tokens[i]);
  for (size_t p = 0; p < tables.size(); ++p) {
    const StepTable& s = tables[p];
    const lattice::Compact& l = chain[p].Lattice();
    const bool last = p + 1 == tables.size();
    bool hasCursor = false;
    size_t cursor = 0;
    for (size_t i = 0; i < tags.size(); ++i) {
      const uint8_t t = tags[i];
      const uint32_t want = chain[p].Want(codeOf(p, t));
      bool found = false;
      uint8_t depth = 0;
      if (hasCursor) {
        depth = s.depth[cursor][t];
        found = depth <= 2;
      } else {
        found = s.present[t] && findSite(l, want, picks);
      }
      // Found, the cursor rests on the tag's only site; missed, the probe
      // walks to a site of the tag (and the tag has only one).
      hasCursor = found || (s.present[t] && findSite(l, want, picks));
      cursor = t;
      const auto base = static_cast<uint8_t>(tokens[i]);
      if (last) {
        if (found) {
          ++tally.Found;
          tally.FoundSteps += depth;
        } else {
          ++tally.Missed;
          tally.LongMissed += base == 3 || base == 4;
        }
      }
      tags[i] = static_cast<uint8_t>(base * 2 + (found ? 0 : 1));
    }
  }
  tally.Passes[0].Bonded = tally.Found;
  tally.Passes[0].Total = static_cast<int64_t>(tokens.size());
  return tally;
}

}  // namespace

std::vector<double> ModelVotes(const Design& d, const LabelledTexts& texts, int threads) {
  std::vector<StepTable> tables;
  for (const DesignedPass& p : d.designed) tables.push_back(StepTableOf(p));
  const grammar::CompactChain chain = Compacted(BuildDesignedOnly(d));
  return VotesPerText(texts.tokens.size(), threads, [&](size_t i) {
    thread_local std::vector<uint8_t> tags;
    return grammar::CombinedVote(grammar::Score(walkText(tables, chain, texts.tokens[i], texts.picks[i], tags)));
  });
}

}  // namespace quorvel::train
