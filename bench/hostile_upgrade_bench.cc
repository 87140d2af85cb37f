// One verdict published to a pool whose relays answer the WebSocket upgrade
// badly, with one honest relay among them: the process's peak resident size
// during the verdict and whether (and how soon) the honest relay accepted it.
//
// The hostile relays, each reached by a URL of its own, answer the upgrade
// with a first chunk header that never ends, a trailer that never ends, a 403
// with an 8 MB body, or a proper upgrade followed by pings without pause; all
// write as fast as the publisher reads. They run in a forked child process,
// so the memory measured here is the publisher's alone. Every hostile answer
// is cut at the publication's read budget, so the pool costs the publisher
// little memory however long it would go on. The last line printed is the
// figures and their goals.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "nostr/event.h"
#include "nostr/identity.h"
#include "service/publish/publication.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Relays of each hostile kind in the pool.
constexpr int kPerKind = 20;
enum Kind { kEndlessChunkHeader, kEndlessTrailer, kLargeRefusal, kPingFlood, kHonest, kKinds };
const char* const kKindNames[kKinds] = {"endless chunk header", "endless trailer", "large refusal", "ping flood",
                                        "honest"};

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

// ---- the relays, run in a child process ----

// Writes `filler` after `head` until the publisher goes (1 GiB at most).
asio::awaitable<void> writeWithoutEnd(tcp::socket& socket, const std::string& head, const std::string& filler) {
  if (!head.empty()) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(head), kTuple);
    if (ec) co_return;
  }
  for (size_t sent = 0; sent < (size_t{1} << 30);) {
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(filler), kTuple);
    if (ec) co_return;
    sent += n;
  }
}

asio::awaitable<void> serve(tcp::socket socket, Kind kind) {
  if (kind == kHonest || kind == kPingFlood) {
    websocket::stream<beast::tcp_stream> ws(std::move(socket));
    auto [aec] = co_await ws.async_accept(kTuple);
    if (aec) co_return;
    if (kind == kPingFlood) {
      std::string pings;
      for (int i = 0; i < 8192; ++i) pings.append("\x89\x00", 2);
      co_await writeWithoutEnd(beast::get_lowest_layer(ws).socket(), "", pings);
      co_return;
    }
    beast::flat_buffer buf;
    auto [ec, n] = co_await ws.async_read(buf, kTuple);
    if (ec) co_return;
    std::string_view msg(static_cast<const char*>(buf.cdata().data()), buf.size());
    std::string id;
    if (auto at = msg.find("\"id\":\""); at != std::string_view::npos) id = msg.substr(at + 6, 64);
    std::string ok = "[\"OK\",\"" + id + "\",true,\"\"]";
    ws.text(true);
    co_await ws.async_write(asio::buffer(ok), kTuple);
    co_await ws.async_read(buf, kTuple);  // until the publisher closes
    co_return;
  }
  std::string request;
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", kTuple);
  if (ec) co_return;
  const char* head = kind == kEndlessChunkHeader ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2;ext="
                     : kind == kEndlessTrailer
                         ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nnot ws\r\n0\r\nX-Trailer: "
                         : "HTTP/1.1 403 Forbidden\r\nContent-Length: 8000000\r\n\r\n";
  co_await writeWithoutEnd(socket, head, std::string(16384, 'a'));
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, Kind kind) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kTuple);
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), kind), asio::detached);
  }
}

struct Server {
  pid_t pid = -1;
  int ports[kKinds] = {};
};

Server startServer() {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  Server s;
  s.pid = fork();
  if (s.pid == 0) {
    close(fds[0]);
    asio::io_context io(1);
    std::vector<tcp::acceptor> acceptors;
    for (int k = 0; k < kKinds; ++k) {
      acceptors.emplace_back(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      acceptors.back().listen(4096);
      s.ports[k] = acceptors.back().local_endpoint().port();
    }
    if (write(fds[1], s.ports, sizeof s.ports) != sizeof s.ports) _exit(1);
    close(fds[1]);
    for (int k = 0; k < kKinds; ++k) asio::co_spawn(io, acceptLoop(acceptors[k], Kind(k)), asio::detached);
    io.run();
    _exit(0);
  }
  close(fds[1]);
  if (read(fds[0], s.ports, sizeof s.ports) != sizeof s.ports) std::abort();
  close(fds[0]);
  return s;
}

// ---- the publisher ----

Server gServer;
std::shared_ptr<const quorvel::nostr::Event> gEvent;
long gPeakKiB = 0, gRiseKiB = 0;
int gHonestAccepted = -1;
double gHonestSeconds = 0, gAllSeconds = 0;

void BM_HostileUpgrades(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < kPerKind; ++i)
    for (int k = 0; k < kHonest; ++k)
      urls.push_back("ws://127.0.0.1:" + std::to_string(gServer.ports[k]) + "/h" + std::to_string(i));
  urls.push_back("ws://127.0.0.1:" + std::to_string(gServer.ports[kHonest]) + "/honest");
  const int32_t n = static_cast<int32_t>(urls.size());
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKiB("VmRSS:");
    asio::io_context io(1);
    quorvel::base::RunSignal signal;
    quorvel::service::PublishOptions opt;
    opt.connection.addressRule = nullptr;  // the relays are on loopback
    auto start = std::chrono::steady_clock::now();
    auto pub = quorvel::service::StartPublication(io.get_executor(), signal, nullptr, urls, gEvent, opt);
    double honestAt = 0;
    while (pub->accepted.load() + pub->rejected.load() + pub->failed.load() < n && io.run_one()) {
      if (honestAt == 0 && pub->accepted.load() > 0)
        honestAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    double all = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    io.run();
    gPeakKiB = statusKiB("VmHWM:");
    gRiseKiB = gPeakKiB - before;
    gHonestAccepted = pub->accepted.load();
    gHonestSeconds = honestAt;
    gAllSeconds = all;
    state.SetIterationTime(all);
  }
  state.counters["peak_rss_mib"] = gPeakKiB / 1024.0;
  state.counters["honest_accepted"] = gHonestAccepted;
}
BENCHMARK(BM_HostileUpgrades)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
  signal(SIGPIPE, SIG_IGN);
  // Forked before any thread starts.
  gServer = startServer();
  {
    auto id = quorvel::nostr::NewIdentity();
    quorvel::nostr::Event ev;
    ev.Kind = 1;
    ev.CreatedAt = 1700000000;
    ev.Tags = quorvel::nostr::Tags{{"t", std::string(quorvel::service::kVerdictTopic)}};
    ev.Content = "verdict: AI (87%)\n\nhttps://quorvel.org\n";
    if (!id || !quorvel::nostr::Sign(ev, *id)) return 1;
    gEvent = std::make_shared<const quorvel::nostr::Event>(ev);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  kill(gServer.pid, SIGTERM);
  waitpid(gServer.pid, nullptr, 0);

  if (gHonestAccepted >= 0) {
    std::printf("hostile upgrades: %d relays each of %s, %s, %s and %s, and one honest relay: peak resident size "
                "%.1f MiB (rise %.1f MiB; goal at most 64 MiB), honest relay reached %d of 1 after %.0f ms (goal "
                "within 10 s), every relay counted after %.0f ms\n",
                kPerKind, kKindNames[0], kKindNames[1], kKindNames[2], kKindNames[3], gPeakKiB / 1024.0,
                gRiseKiB / 1024.0, gHonestAccepted, gHonestSeconds * 1e3, gAllSeconds * 1e3);
  }
  return 0;
}
