// Judging one text with chains in compact form: the one path from a text to
// a verdict. The service's detector and the model tool's measurements both
// call it, so a chain is measured exactly as the service will judge with it.
//
// The text is digested into token classes (at most `window` tokens), walked
// through every pass of `main` and scored on the last pass; when `troll` is
// given and not empty, the same tokens walk it and its score is added. Every
// random pick of the probe comes from a generator seeded by the text's
// SHA-256 (the manipulation chain on its own stream), so a text always gets
// the same verdict from the same chain.
//
// Thread safety: reads the chains only; any number of threads may judge with
// the same chains at once.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string_view>

#include "grammar/chain_walk.h"
#include "grammar/verdict.h"

namespace quorvel::detect {

// `stop` is checked before each probed token: once it fires, the rest is
// skipped and the verdict is scored from what was walked.
grammar::Verdict JudgeText(std::stop_token stop, const grammar::CompactChain& main,
                           const grammar::CompactChain* troll, std::string_view text, int64_t window);

}  // namespace quorvel::detect
