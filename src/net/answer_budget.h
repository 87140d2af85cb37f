// How much a peer may send where only a short answer is expected: the
// answer to an HTTP request, a WebSocket upgrade answer, everything a
// publish-only relay connection reads before the relay's "OK". An honest
// answer is a few hundred bytes; past this budget the peer is not answering
// but filling memory.
//
// Thread safety: a constant.
#pragma once

#include <cstddef>

namespace quorvel::net {

inline constexpr size_t kMaxAnswerBytes = 64 * 1024;

}  // namespace quorvel::net
