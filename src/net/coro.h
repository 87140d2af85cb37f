// What the network code's coroutines share: awaiting an operation's error
// code as a value instead of an exception, and the errors of an operation
// that a signal cancelled or a deadline ended.
//
// Thread safety: constants and pure functions.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/error.h"
#include "base/run_signal.h"

namespace quorvel::net {

// `co_await op(..., kTupleAwaitable)` gives a tuple whose first element is
// the error code.
inline constexpr auto kTupleAwaitable = boost::asio::as_tuple(boost::asio::use_awaitable);

inline base::Error CanceledError() { return base::Error::New(base::kCanceledText); }
inline base::Error DeadlineError() { return base::Error::New(base::kDeadlineText); }

}  // namespace quorvel::net
