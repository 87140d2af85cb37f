// One verdict published to many relays at once, timed until every relay's
// answer is counted, beside two references measured in the same run:
//   - the floor: bare Asio/Beast doing the same per connection (connect,
//     WebSocket handshake, one message, its answer, close), all at once on one
//     thread;
//   - nostr-tools from Node publishing the same event to the same relays.
// And over TLS, the CPU time per connection of the publication beside a bare
// Beast TLS connect, publish and close that shares one context.
//
// The relays are one echo-OK WebSocket server in a forked child process (so
// the memory and CPU time measured here are the publisher's alone): it answers
// every message with ["OK",<id>,true,""]. Each relay URL gets its own path,
// so 1,000 URLs are 1,000 connections. Memory per connection is the rise of
// the peak resident size during one cold publication, divided by the number
// of connections. The last lines printed are the figures and their goals.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/tls_context.h"
#include "nostr/event.h"
#include "nostr/identity.h"
#include "service/publish/broadcast.h"
#include "service/publish/publication.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using quorvel::service::PublishOptions;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

constexpr int kRelays = 1000;
constexpr int kTlsRelays = 100;

double threadCpu() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  return 0;
}

void raiseFdLimit() {
  rlimit r;
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

// ---- the echo-OK relay server, run in a child process ----

template <typename WebSocket>
asio::awaitable<void> serveOne(WebSocket ws) {
  auto [aec] = co_await ws.async_accept(kTuple);
  if (aec) co_return;
  beast::flat_buffer buf;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buf, kTuple);
    if (ec) co_return;
    std::string_view msg(static_cast<const char*>(buf.cdata().data()), buf.size());
    std::string id;
    if (auto at = msg.find("\"id\":\""); at != std::string_view::npos) id = msg.substr(at + 6, 64);
    buf.clear();
    std::string ok = "[\"OK\",\"" + id + "\",true,\"\"]";
    ws.text(true);
    auto [wec, wn] = co_await ws.async_write(asio::buffer(ok), kTuple);
    if (wec) co_return;
  }
}

// A hostile relay: reads the event, then never answers it, sending instead
// NOTICE messages of `noticeBytes` each until the connection ends.
asio::awaitable<void> serveHostile(websocket::stream<beast::tcp_stream> ws, size_t noticeBytes) {
  auto [aec] = co_await ws.async_accept(kTuple);
  if (aec) co_return;
  ws.read_message_max(1 << 20);
  beast::flat_buffer buf;
  auto [ec, n] = co_await ws.async_read(buf, kTuple);
  if (ec) co_return;
  std::string notice = "[\"NOTICE\",\"" + std::string(noticeBytes, 'n') + "\"]";
  ws.text(true);
  for (;;) {
    auto [wec, wn] = co_await ws.async_write(asio::buffer(notice), kTuple);
    if (wec) co_return;
  }
}

asio::awaitable<void> hostileAcceptLoop(tcp::acceptor& acceptor, size_t noticeBytes) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec) continue;
    asio::co_spawn(acceptor.get_executor(),
                   serveHostile(websocket::stream<beast::tcp_stream>(std::move(sock)), noticeBytes), asio::detached);
  }
}

asio::awaitable<void> acceptLoop(tcp::acceptor& acceptor, ssl::context* tls) {
  for (;;) {
    auto [ec, sock] = co_await acceptor.async_accept(kTuple);
    if (ec) continue;
    auto ex = acceptor.get_executor();
    if (tls) {
      websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(std::move(sock), *tls);
      asio::co_spawn(
          ex,
          [ws = std::move(ws)]() mutable -> asio::awaitable<void> {
            auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::server, kTuple);
            if (!hec) co_await serveOne(std::move(ws));
          },
          asio::detached);
    } else {
      asio::co_spawn(ex, serveOne(websocket::stream<beast::tcp_stream>(std::move(sock))), asio::detached);
    }
  }
}

struct Server {
  pid_t pid = -1;
  int plainPort = 0, tlsPort = 0;
  int hugePort = 0, floodPort = 0;  // hostile relays: 1 MiB notices, 1 KiB notices
};

Server startServer(const std::string& certFile, const std::string& keyFile) {
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  Server s;
  s.pid = fork();
  if (s.pid == 0) {
    close(fds[0]);
    asio::io_context io(1);
    ssl::context tls(ssl::context::tls_server);
    tls.use_certificate_chain_file(certFile);
    tls.use_private_key_file(keyFile, ssl::context::pem);
    tcp::acceptor plain(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor secure(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor huge(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::acceptor flood(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    plain.listen(4096);
    secure.listen(4096);
    huge.listen(4096);
    flood.listen(4096);
    int ports[4] = {plain.local_endpoint().port(), secure.local_endpoint().port(), huge.local_endpoint().port(),
                    flood.local_endpoint().port()};
    if (write(fds[1], ports, sizeof ports) != sizeof ports) _exit(1);
    close(fds[1]);
    asio::co_spawn(io, acceptLoop(plain, nullptr), asio::detached);
    asio::co_spawn(io, acceptLoop(secure, &tls), asio::detached);
    asio::co_spawn(io, hostileAcceptLoop(huge, 1 << 20), asio::detached);
    asio::co_spawn(io, hostileAcceptLoop(flood, 1000), asio::detached);
    io.run();
    _exit(0);
  }
  close(fds[1]);
  int ports[4];
  if (read(fds[0], ports, sizeof ports) != sizeof ports) std::abort();
  close(fds[0]);
  s.plainPort = ports[0];
  s.tlsPort = ports[1];
  s.hugePort = ports[2];
  s.floodPort = ports[3];
  return s;
}

// ---- shared fixtures ----

struct Setup {
  std::string dir, certPem;
  Server server;
  std::shared_ptr<const quorvel::nostr::Event> event;
  std::string eventMessage;  // ["EVENT",<event>]
  std::shared_ptr<quorvel::net::TlsContext> clientTls;

  std::vector<std::string> urls(bool tls, int n) const {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
      out.push_back(std::string(tls ? "wss" : "ws") + "://127.0.0.1:" +
                    std::to_string(tls ? server.tlsPort : server.plainPort) + "/r" + std::to_string(i));
    }
    return out;
  }
};

Setup* gSetup = nullptr;

// Results kept for the summary.
struct Figures {
  double seconds = 0, cpu = 0;
  int64_t rounds = 0;
  void add(double s, double c) {
    seconds += s;
    cpu += c;
    ++rounds;
  }
  double meanSeconds() const { return rounds ? seconds / rounds : 0; }
  double meanCpu() const { return rounds ? cpu / rounds : 0; }
};
Figures gPublish, gFloor, gTlsPublish, gTlsFloor;
// The hostile pool: peak resident size during the verdict, honest relays reached.
long gHostilePeakKiB = 0, gHostileRiseKiB = 0;
int gHostileHonestAccepted = -1;
double gHostileSeconds = 0;
constexpr int kHostileRelays = 1000, kHonestAmongHostile = 20;
double gPublishKiBPerConn = 0, gFloorKiBPerConn = 0;
long gPublishPeakKiB = 0;  // the process's peak resident size during the cold publication
std::string gNostrTools;

// One publication on a fresh io_context run on this thread: returns when
// every answer is counted (the closes are then drained, untimed).
int publishOnce(const std::vector<std::string>& urls, double* seconds, double* cpu) {
  asio::io_context io(1);
  quorvel::base::RunSignal signal;
  PublishOptions opt;
  opt.connection.tls = gSetup->clientTls;
  opt.connection.addressRule = nullptr;  // the relays are on loopback
  if (getenv("QUORVEL_BENCH_INFLIGHT")) opt.maxInFlight = std::stoul(getenv("QUORVEL_BENCH_INFLIGHT"));
  auto start = std::chrono::steady_clock::now();
  double cpuStart = threadCpu();
  auto pub = quorvel::service::StartPublication(io.get_executor(), signal, nullptr, urls, gSetup->event, opt);
  // The counters are read directly: a zero wait on the publication's
  // condition variable costs a system call per handler run.
  const int32_t n = static_cast<int32_t>(urls.size());
  auto counted = [&] { return pub->accepted.load() + pub->rejected.load() + pub->failed.load() >= n; };
  while (!counted() && io.run_one()) {
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = threadCpu() - cpuStart;
  io.run();
  return pub->accepted.load();
}

// The floor: the same work per connection with nothing but Asio and Beast.
template <typename WebSocket>
asio::awaitable<void> bareOne(WebSocket& ws, tcp::endpoint ep, int& answered) {
  auto [cec] = co_await beast::get_lowest_layer(ws).socket().async_connect(ep, kTuple);
  if (cec) co_return;
  if constexpr (!std::is_same_v<WebSocket, websocket::stream<beast::tcp_stream>>) {
    ws.next_layer().set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    auto [hec] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kTuple);
    if (hec) co_return;
  }
  auto [wsec] = co_await ws.async_handshake("127.0.0.1", "/", kTuple);
  if (wsec) co_return;
  ws.text(true);
  auto [wec, wn] = co_await ws.async_write(asio::buffer(gSetup->eventMessage), kTuple);
  if (wec) co_return;
  beast::flat_buffer buf;
  auto [rec, rn] = co_await ws.async_read(buf, kTuple);
  if (rec) co_return;
  ++answered;
  co_await ws.async_close(websocket::close_code::normal, kTuple);
}

int floorOnce(int n, bool tls, double* seconds, double* cpu) {
  asio::io_context io(1);
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"),
                   static_cast<uint16_t>(tls ? gSetup->server.tlsPort : gSetup->server.plainPort));
  int answered = 0;
  auto start = std::chrono::steady_clock::now();
  double cpuStart = threadCpu();
  for (int i = 0; i < n; ++i) {
    if (tls) {
      asio::co_spawn(
          io,
          [&, ep]() -> asio::awaitable<void> {
            websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, *gSetup->clientTls);
            co_await bareOne(ws, ep, answered);
          },
          asio::detached);
    } else {
      asio::co_spawn(
          io,
          [&, ep]() -> asio::awaitable<void> {
            websocket::stream<beast::tcp_stream> ws(io);
            co_await bareOne(ws, ep, answered);
          },
          asio::detached);
    }
  }
  while (answered < n && io.run_one()) {
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  *cpu = threadCpu() - cpuStart;
  io.run();
  return answered;
}

// The rise of the peak resident size during one run, per connection, in KiB,
// starting from a trimmed heap.
long gLastPeakKiB = 0;
template <typename F>
double kibPerConnection(int n, F run) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
  long before = statusKiB("VmRSS:");
  run();
  long peak = statusKiB("VmHWM:");
  gLastPeakKiB = peak;
  return static_cast<double>(peak - before) / n;
}

void BM_Publish(benchmark::State& state) {
  bool tls = state.range(0) != 0;
  int n = tls ? kTlsRelays : kRelays;
  auto urls = gSetup->urls(tls, n);
  double s, c;
  if (!tls && gPublishKiBPerConn == 0) {
    gPublishKiBPerConn = kibPerConnection(n, [&] { publishOnce(urls, &s, &c); });
    gPublishPeakKiB = gLastPeakKiB;
  }
  for (auto _ : state) {
    int accepted = publishOnce(urls, &s, &c);
    if (accepted != n) state.SkipWithError("not every relay accepted");
    (tls ? gTlsPublish : gPublish).add(s, c);
    state.SetIterationTime(s);
  }
  state.counters["cpu_us_per_conn"] = (tls ? gTlsPublish : gPublish).meanCpu() / n * 1e6;
}
BENCHMARK(BM_Publish)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

void BM_Floor(benchmark::State& state) {
  bool tls = state.range(0) != 0;
  int n = tls ? kTlsRelays : kRelays;
  double s, c;
  if (!tls && gFloorKiBPerConn == 0) gFloorKiBPerConn = kibPerConnection(n, [&] { floorOnce(n, tls, &s, &c); });
  for (auto _ : state) {
    int answered = floorOnce(n, tls, &s, &c);
    if (answered != n) state.SkipWithError("not every connection was answered");
    (tls ? gTlsFloor : gFloor).add(s, c);
    state.SetIterationTime(s);
  }
  state.counters["cpu_us_per_conn"] = (tls ? gTlsFloor : gFloor).meanCpu() / n * 1e6;
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A pool of 1,000 hostile relays (half answer with 1 MiB messages, half with
// a flood of 1 KiB notices; none answers the event) with 20 honest ones among
// them: the peak resident size of the process during the verdict, and how
// many honest relays accepted it.
void BM_HostilePool(benchmark::State& state) {
  std::vector<std::string> urls;
  for (int i = 0; i < kHostileRelays; ++i) {
    int port = i % 2 ? gSetup->server.hugePort : gSetup->server.floodPort;
    urls.push_back("ws://127.0.0.1:" + std::to_string(port) + "/h" + std::to_string(i));
    if (i % (kHostileRelays / kHonestAmongHostile) == 0) {
      urls.push_back("ws://127.0.0.1:" + std::to_string(gSetup->server.plainPort) + "/honest" + std::to_string(i));
    }
  }
  for (auto _ : state) {
    double s = 0, c = 0;
    int accepted = 0;
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    long before = statusKiB("VmRSS:");
    accepted = publishOnce(urls, &s, &c);
    gHostilePeakKiB = statusKiB("VmHWM:");
    gHostileRiseKiB = gHostilePeakKiB - before;
    gHostileHonestAccepted = accepted;
    gHostileSeconds = s;
    state.SetIterationTime(s);
  }
  state.counters["peak_rss_mib"] = gHostilePeakKiB / 1024.0;
  state.counters["honest_accepted"] = gHostileHonestAccepted;
}
BENCHMARK(BM_HostilePool)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
  pclose(p);
  return out;
}

// nostr-tools, same event, same relays (ws), a few rounds in one Node process.
void runNostrTools() {
  std::string input = "{\"rounds\":5,\"event\":" + quorvel::nostr::EncodeEvent(*gSetup->event) + ",\"urls\":[";
  auto urls = gSetup->urls(false, kRelays);
  for (size_t i = 0; i < urls.size(); ++i) input += (i ? ",\"" : "\"") + urls[i] + "\"";
  input += "]}";
  std::ofstream(gSetup->dir + "/nostr_tools.json") << input;
  const char* src = getenv("QUORVEL_SOURCE_DIR");
  std::string script = std::string(src && *src ? src : QUORVEL_SOURCE_DIR_DEFAULT) + "/tests/peers/bench_publish.mjs";
  gNostrTools = run("node " + script + " " + gSetup->dir + "/nostr_tools.json 2>&1");
}

// The smallest of the per-round seconds in nostr-tools' answer (its best round).
double bestOf(const std::string& json, const char* key) {
  auto at = json.find(std::string("\"") + key + "\":[");
  if (at == std::string::npos) return 0;
  std::stringstream ss(json.substr(at + std::string(key).size() + 4));
  double best = 0, v;
  char sep;
  while (ss >> v) {
    if (best == 0 || v < best) best = v;
    if (!(ss >> sep) || sep == ']') break;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  raiseFdLimit();
  signal(SIGPIPE, SIG_IGN);
  Setup setup;
  char tmpl[] = "/tmp/quorvel-publish-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  setup.dir = tmpl;
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
                    " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " + setup.dir +
                    "/key.pem -out " + setup.dir + "/cert.pem 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return 1;
  {
    std::ifstream in(setup.dir + "/cert.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    setup.certPem = ss.str();
  }
  // Forked before any thread starts.
  setup.server = startServer(setup.dir + "/cert.pem", setup.dir + "/key.pem");
  auto ctx = quorvel::net::NewClientTlsContext(setup.certPem);
  if (!ctx) return 1;
  setup.clientTls = *ctx;
  {
    auto id = quorvel::nostr::NewIdentity();
    quorvel::nostr::Event ev;
    ev.Kind = 1;
    ev.CreatedAt = 1700000000;
    ev.Tags = quorvel::nostr::Tags{{"e", std::string(64, 'a'), "wss://relay.example", "reply"},
                                   {"p", std::string(64, 'b')},
                                   {"t", std::string(quorvel::service::kProjectTopic)},
                                   {"t", std::string(quorvel::service::kVerdictTopic)}};
    ev.Content = "verdict: AI (87%)\n  deep walk avg:    1.71 (AI range)\n  long-miss rate:   41.2% (AI range)\n"
                 "  pass hit rates:  62% → 55% → 58%\n\nhttps://quorvel.org\nbinary sha256: " +
                 std::string(64, 'c') + "\ndownload: https://blobs.example/" + std::string(64, 'c') + "\n";
    if (!id || !quorvel::nostr::Sign(ev, *id)) return 1;
    setup.event = std::make_shared<const quorvel::nostr::Event>(ev);
    setup.eventMessage = "[\"EVENT\"," + quorvel::nostr::EncodeEvent(ev) + "]";
  }
  gSetup = &setup;

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  runNostrTools();
  benchmark::Shutdown();

  kill(setup.server.pid, SIGTERM);
  waitpid(setup.server.pid, nullptr, 0);
  std::system(("rm -rf " + setup.dir).c_str());

  std::printf("nostr-tools (Node): %s", gNostrTools.c_str());
  double nt = bestOf(gNostrTools, "seconds");
  if (gPublish.rounds && gFloor.rounds) {
    std::printf("%d relays (ws): publication %.1f ms, floor %.1f ms, ratio %.2f (goal at most 2)\n", kRelays,
                gPublish.meanSeconds() * 1e3, gFloor.meanSeconds() * 1e3, gPublish.meanSeconds() / gFloor.meanSeconds());
    if (nt > 0)
      std::printf("%d relays (ws): nostr-tools best round %.1f ms, %.1f times the publication's time (goal at least 2)\n",
                  kRelays, nt * 1e3, nt / gPublish.meanSeconds());
    // The publication keeps at most kMaxPublishConnections in flight; the
    // floor opens all of them at once.
    std::printf("memory per connection in flight: publication %.1f KiB (%.1f KiB per relay of %d), floor %.1f KiB "
                "(goal at most 16 KiB)\n",
                gPublishKiBPerConn * kRelays / std::min<double>(kRelays, quorvel::service::kMaxPublishConnections),
                gPublishKiBPerConn, kRelays, gFloorKiBPerConn);
  }
  if (gTlsPublish.rounds && gTlsFloor.rounds) {
    double a = gTlsPublish.meanCpu() / kTlsRelays, b = gTlsFloor.meanCpu() / kTlsRelays;
    std::printf("%d relays (wss): CPU per connection: publication %.0f us, bare Beast TLS %.0f us, ratio %.2f "
                "(goal at most 1.3)\n", kTlsRelays, a * 1e6, b * 1e6, a / b);
  }
  std::printf("peak resident size of the process during the cold %d-relay publication: %ld KiB\n", kRelays,
              gPublishPeakKiB);
  if (gHostileHonestAccepted >= 0) {
    std::printf("hostile pool of %d relays (1 MiB messages, notice floods) and %d honest ones: peak resident size "
                "%.1f MiB (rise %.1f MiB; goal at most 256 MiB), honest relays reached %d of %d, in %.0f ms\n",
                kHostileRelays, kHonestAmongHostile, gHostilePeakKiB / 1024.0, gHostileRiseKiB / 1024.0,
                gHostileHonestAccepted, kHonestAmongHostile, gHostileSeconds * 1e3);
  }
  return 0;
}
