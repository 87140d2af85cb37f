#include "net/dial.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cerrno>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// One lookup, shared by its thread and its waiter; whichever finishes last frees it.
struct Lookup {
  std::mutex mu;
  bool done = false;
  int rc = 0;
  int savedErrno = 0;
  Endpoints results;
  // Wakes the waiter. Cleared under `mu` once nobody waits any more, so the
  // thread never posts to an executor that may be gone.
  std::function<void()> wake;
};

error_code lookupError(int rc, int savedErrno) {
  switch (rc) {
    case EAI_AGAIN:
      return asio::error::host_not_found_try_again;
    case EAI_FAIL:
      return asio::error::no_recovery;
    case EAI_MEMORY:
      return asio::error::no_memory;
    case EAI_SERVICE:
      return asio::error::service_not_found;
    case EAI_SYSTEM:
      return error_code(savedErrno, boost::system::system_category());
    default:
      return asio::error::host_not_found;
  }
}

// False when no thread could be started for the lookup.
bool startLookup(std::shared_ptr<Lookup> lookup, std::string host, std::string port) try {
  std::thread([lookup = std::move(lookup), host = std::move(host), port = std::move(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    int savedErrno = errno;
    Endpoints results;
    if (rc == 0) results = Endpoints::create(res, host, port);
    if (res) ::freeaddrinfo(res);
    std::lock_guard lock(lookup->mu);
    lookup->done = true;
    lookup->rc = rc;
    lookup->savedErrno = savedErrno;
    lookup->results = std::move(results);
    if (lookup->wake) lookup->wake();
  }).detach();
  return true;
} catch (const std::system_error&) {
  return false;
}

}  // namespace

base::Result<Endpoints> KeepPermitted(const Endpoints& all, const AddressRule& rule) {
  if (!rule) return all;
  std::vector<tcp::endpoint> kept;
  for (const auto& entry : all)
    if (rule(entry.endpoint().address())) kept.push_back(entry.endpoint());
  if (kept.empty()) {
    std::string first = all.empty() ? std::string("none") : all.begin()->endpoint().address().to_string();
    return base::Fail(base::Error::New("address " + first + " is not public"));
  }
  std::string host = all.begin()->host_name(), service = all.begin()->service_name();
  return Endpoints::create(kept.begin(), kept.end(), host, service);
}

asio::awaitable<base::Result<Endpoints>> Resolve(const base::RunSignal& signal, std::string host, std::string port,
                                                 std::chrono::steady_clock::time_point deadline, AddressRule rule) {
  if (signal.Fired()) co_return base::Fail(base::Error::New(base::kCanceledText));
  error_code ec;
  auto ip = asio::ip::make_address(host, ec);
  if (!ec) {
    uint16_t portNumber = static_cast<uint16_t>(std::stoul(port));
    co_return KeepPermitted(Endpoints::create(tcp::endpoint(ip, portNumber), host, port), rule);
  }
  auto ex = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(ex);
  timer->expires_at(deadline);
  auto lookup = std::make_shared<Lookup>();
  lookup->wake = [ex, timer] { asio::post(ex, [timer] { timer->cancel(); }); };
  // However this coroutine ends (also when destroyed unfinished with its
  // io_context), the lookup thread posts nothing afterwards.
  struct StopWaking {
    std::shared_ptr<Lookup> lookup;
    ~StopWaking() {
      std::lock_guard lock(lookup->mu);
      lookup->wake = nullptr;
    }
  } stopWaking{lookup};
  if (!startLookup(lookup, host, port)) {
    co_return base::Fail(base::Error::FromCode(error_code(EAGAIN, boost::system::system_category())));
  }
  auto reg = signal.OnFire([timer, ex] { asio::post(ex, [timer] { timer->cancel(); }); });
  co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));

  std::lock_guard lock(lookup->mu);
  lookup->wake = nullptr;
  if (lookup->done && lookup->rc == 0) co_return KeepPermitted(lookup->results, rule);
  if (signal.Fired()) co_return base::Fail(base::Error::New(base::kCanceledText));
  if (!lookup->done) co_return base::Fail(base::Error::New(base::kDeadlineText));
  co_return base::Fail(base::Error::FromCode(lookupError(lookup->rc, lookup->savedErrno)));
}

void SetKeepAlive(tcp::socket& socket) {
  error_code ignored;
  socket.set_option(tcp::socket::keep_alive(true), ignored);
  int idle = 60, interval = 15, count = 4;
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace quorvel::net
