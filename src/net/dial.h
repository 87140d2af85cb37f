// Host lookups and socket settings for outgoing TCP connections.
//
// Resolve never holds up its caller beyond the caller's deadline or signal:
// names are looked up on the process's small lookup pool (lookup_pool.h),
// whose threads nothing waits for. The waiting coroutine stops waiting when
// the deadline passes or the signal fires, and the late answer is dropped.
// (Asio's own resolver would count as outstanding work, so the io_context's
// run would not return before the lookup did, and destroying the io_context
// would join the resolver thread.)
//
// Thread safety: Resolve runs on the calling coroutine's executor; the signal
// may be fired from any thread. SetKeepAlive touches only its socket.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <string>

#include "base/error.h"
#include "base/run_signal.h"
#include "net/address_rule.h"
#include "net/lookup_pool.h"

namespace quorvel::net {

// The addresses of `host` (a name, looked up in `lane`, or a numeric address
// without brackets, which needs no lookup) with `port` that pass `rule` (every address when the
// rule is empty). Fails with "context canceled" once the signal fires,
// "context deadline exceeded" past the deadline, the lookup's own error, or
// "address <a> is not public" when the rule refused every address (naming
// the first). Connections dial exactly the returned addresses, so a name that
// resolves differently the next time (DNS rebinding) cannot get past the rule.
boost::asio::awaitable<base::Result<Endpoints>> Resolve(const base::RunSignal& signal, std::string host,
                                                        std::string port,
                                                        std::chrono::steady_clock::time_point deadline,
                                                        AddressRule rule, LookupLane lane, LookupHint hint);
// The same with no hint (an overload: see LookupPool::Lookup).
inline boost::asio::awaitable<base::Result<Endpoints>> Resolve(const base::RunSignal& signal, std::string host,
                                                               std::string port,
                                                               std::chrono::steady_clock::time_point deadline,
                                                               AddressRule rule, LookupLane lane) {
  return Resolve(signal, std::move(host), std::move(port), deadline, std::move(rule), lane, LookupHint{});
}

// True when `host` is a numeric IPv4 or IPv6 address (without brackets).
bool IsAddressLiteral(const std::string& host);
// The endpoint of the numeric address `host` with `port`, when it passes
// `rule` (Resolve's answer for such a host, without waiting).
base::Result<Endpoints> LiteralEndpoints(const std::string& host, const std::string& port, const AddressRule& rule);

// The endpoints of `all` whose address passes `rule` (all of them when the
// rule is empty); fails with "address <a> is not public" when none does.
base::Result<Endpoints> KeepPermitted(const Endpoints& all, const AddressRule& rule);

// Turns on TCP keep-alive (first probe after 60 s idle, then every 15 s, four
// probes), so that a peer that vanished without closing is noticed within
// minutes instead of hours.
void SetKeepAlive(boost::asio::ip::tcp::socket& socket);

}  // namespace quorvel::net
