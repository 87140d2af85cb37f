// Events received per second on one relay-client connection, beside the bare
// signature-check rate of the same events measured in the same run.
//
// A WebSocket source on loopback (its own thread) sends a batch of pre-signed
// notes, one "EVENT" message each, followed by a NOTICE, whenever the client
// writes to it. The client's Listen decodes and verifies every note and queues
// it; a consumer on the same executor takes them. Since the signature check is
// nearly all the work, the received rate should stay close to the bare one:
// the socket, framing, decoding and queueing must stay small. The last line
// printed is the ratio.
#include <benchmark/benchmark.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "nostr/client.h"
#include "nostr/event.h"
#include "nostr/identity.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr int kBatch = 2000;

std::vector<quorvel::nostr::Event>& notes() {
  static std::vector<quorvel::nostr::Event> evs = [] {
    std::vector<quorvel::nostr::Event> out;
    auto id = quorvel::nostr::NewIdentity();
    for (int i = 0; i < kBatch; ++i) {
      quorvel::nostr::Event ev;
      ev.CreatedAt = 1700000000 + i;
      ev.Kind = 1;
      ev.Tags = quorvel::nostr::Tags{{"t", "bench"}};
      ev.Content = "Note " + std::to_string(i) +
                   ": a text of ordinary length, the kind a person writes in a minute or two, with some "
                   "punctuation, a few longer words, and nothing special about it at all.";
      if (!id || !quorvel::nostr::Sign(ev, *id)) std::abort();
      out.push_back(std::move(ev));
    }
    return out;
  }();
  return evs;
}

// The loopback source: for every message it reads, it sends the batch and a NOTICE.
class Source {
 public:
  Source() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    for (const auto& ev : notes()) frames_.push_back("[\"EVENT\",\"bench\"," + quorvel::nostr::EncodeEvent(ev) + "]");
    asio::co_spawn(io_, serve(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Source() {
    io_.stop();
    thread_.join();
  }
  std::string URL() const { return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

 private:
  asio::awaitable<void> serve() {
    for (;;) {
      auto [ec, sock] = co_await acceptor_.async_accept(kTuple);
      if (ec) co_return;
      beast::websocket::stream<beast::tcp_stream> ws(std::move(sock));
      auto [aec] = co_await ws.async_accept(kTuple);
      if (aec) continue;
      beast::flat_buffer buf;
      for (;;) {
        auto [rec, n] = co_await ws.async_read(buf, kTuple);
        if (rec) break;
        buf.clear();
        ws.text(true);
        for (const auto& f : frames_) {
          auto [wec, wn] = co_await ws.async_write(asio::buffer(f), kTuple);
          if (wec) break;
        }
        static const std::string end = R"(["NOTICE","end"])";
        co_await ws.async_write(asio::buffer(end), kTuple);
      }
    }
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::string> frames_;
};

// Rates by wall time and by this thread's CPU time. On a machine shared with
// other work the CPU figure is the steadier one; the source's own thread is
// not counted in it, only the client's work.
double gValidRate = 0, gReceivedRate = 0, gValidCpuRate = 0, gReceivedCpuRate = 0;

double threadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void BM_Valid(benchmark::State& state) {
  auto& evs = notes();
  size_t i = 0, checked = 0;
  auto start = std::chrono::steady_clock::now();
  double cpuStart = threadCpuSeconds();
  for (auto _ : state) {
    benchmark::DoNotOptimize(quorvel::nostr::Valid(evs[i]));
    i = (i + 1) % evs.size();
    ++checked;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  gValidRate = checked / secs;
  gValidCpuRate = checked / (threadCpuSeconds() - cpuStart);
  state.SetItemsProcessed(static_cast<int64_t>(checked));
}
BENCHMARK(BM_Valid)->Unit(benchmark::kMicrosecond);

void BM_ClientReceive(benchmark::State& state) {
  Source source;
  quorvel::base::RunSignal signal;
  asio::io_context io(1);
  std::shared_ptr<quorvel::nostr::Client> client;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto c = co_await quorvel::nostr::Connect(signal, source.URL());
        if (c) client = *c;
      },
      asio::detached);
  io.run();
  io.restart();
  if (!client) {
    state.SkipWithError("connect failed");
    return;
  }
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { co_await client->Listen(signal); }, asio::detached);

  int64_t received = 0, dropped = 0;
  std::chrono::duration<double> busy{};
  double cpu = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    double cpuStart = threadCpuSeconds();
    bool finished = false;
    bool ended = false;
    // The NOTICE that closes the batch ends the round; it wakes the consumer
    // by cancelling its wait (queued events stay queued).
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          co_await client->Notices.async_receive(kTuple);
          ended = true;
          client->Events.cancel();
        },
        asio::detached);
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          std::string go = "go";
          std::vector<quorvel::nostr::Filter> none;
          co_await client->Subscribe(signal, go, none);
          int got = 0;
          for (;;) {
            while (client->Events.try_receive([&](boost::system::error_code, quorvel::nostr::Client::EventPtr) {
              ++got;
            })) {
            }
            if (ended) break;
            auto [ec, ev] = co_await client->Events.async_receive(kTuple);
            if (!ec) ++got;
          }
          received += got;
          dropped += kBatch - got;
          finished = true;
        },
        asio::detached);
    while (!finished && io.run_one()) {
    }
    busy += std::chrono::steady_clock::now() - start;
    cpu += threadCpuSeconds() - cpuStart;
  }
  gReceivedRate = received / busy.count();
  gReceivedCpuRate = received / cpu;
  state.SetItemsProcessed(received);
  state.counters["dropped"] = static_cast<double>(dropped);
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { co_await client->Disconnect(); }, asio::detached);
  io.run_for(std::chrono::seconds(5));
}
BENCHMARK(BM_ClientReceive)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (gValidRate > 0 && gReceivedRate > 0) {
    std::printf("wall time: received %.0f events/s, bare Valid %.0f events/s, ratio %.3f\n", gReceivedRate,
                gValidRate, gReceivedRate / gValidRate);
    std::printf("thread CPU time: received %.0f events/s, bare Valid %.0f events/s, ratio %.3f (goal at least 0.85)\n",
                gReceivedCpuRate, gValidCpuRate, gReceivedCpuRate / gValidCpuRate);
  }
  return 0;
}
