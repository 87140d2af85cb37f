// A wait that the run signal can cut short.
//
// Thread safety: runs on the calling coroutine's executor; the signal may be
// fired from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "base/run_signal.h"

namespace quorvel::net {

// Waits `d` on the calling coroutine's executor: true when the time passed,
// false as soon as `signal` fires (at once when it already has).
boost::asio::awaitable<bool> SleepFor(const base::RunSignal& signal, std::chrono::nanoseconds d);

}  // namespace quorvel::net
