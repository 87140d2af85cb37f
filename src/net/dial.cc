/*
 * Turns a host and port into the endpoints an outgoing connection may dial, and tunes a connected
 * socket. Resolve stops first on a fired signal. It answers a numeric address directly through
 * LiteralEndpoints and otherwise asks the shared lookup pool. Both paths end in KeepPermitted,
 * which keeps only the addresses the rule passes.
 */
#include "net/dial.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/ip/address.hpp>

#include <cassert>
#include <vector>

namespace quorvel::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

base::Result<Endpoints> KeepPermitted(const Endpoints& all, const AddressRule& rule) {
  // An empty rule returns the input unchanged, without rebuilding it.
  if (!rule) return all;
  std::vector<tcp::endpoint> kept;
  for (const auto& entry : all)
    if (rule(entry.endpoint().address())) kept.push_back(entry.endpoint());
  if (kept.empty()) {
    // Every address was refused here. The error names the first one, or "none" when the lookup
    // returned nothing.
    std::string first = all.empty() ? std::string("none") : all.begin()->endpoint().address().to_string();
    return base::Fail(base::Error::New("address " + first + " is not public"));
  }
  // Reached only with a non-empty `kept`, so `all` has a first entry whose names the result
  // reuses.
  std::string host = all.begin()->host_name(), service = all.begin()->service_name();
  return Endpoints::create(kept.begin(), kept.end(), host, service);
}

bool IsAddressLiteral(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

base::Result<Endpoints> LiteralEndpoints(const std::string& host, const std::string& port, const AddressRule& rule) {
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  // Callers pass a host that IsAddressLiteral accepts. The assert checks this only in builds that
  // keep asserts.
  assert(!ec);
  uint16_t portNumber = static_cast<uint16_t>(std::stoul(port));
  return KeepPermitted(Endpoints::create(tcp::endpoint(ip, portNumber), host, port), rule);
}

asio::awaitable<base::Result<Endpoints>> Resolve(const base::RunSignal& signal, std::string host, std::string port,
                                                 std::chrono::steady_clock::time_point deadline, AddressRule rule,
                                                 LookupLane lane, LookupHint hint) {
  if (signal.Fired()) co_return base::Fail(base::Error::New(base::kCanceledText));
  // A literal needs no lookup, so it skips the pool and the deadline.
  if (IsAddressLiteral(host)) co_return LiteralEndpoints(host, port, rule);
  auto found = co_await SharedLookupPool().Lookup(signal, host, port, deadline, lane, std::move(hint));
  if (!found) co_return base::Fail(found.error());
  co_return KeepPermitted(*found, rule);
}

void SetKeepAlive(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  // After 60 s idle, up to four probes follow 15 s apart. A silent peer is dropped after about 60
  // + 4 × 15 = 120 s. Errors from these calls are not checked.
  int idle = 60, interval = 15, count = 4;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace quorvel::net
