// What the event layer costs on top of libsecp256k1 itself.
//
// Checking: decoding a relay "EVENT" message of about 700 bytes and running
// Valid, against a bare x-only key parse plus schnorrsig_verify of the same
// signature. Goal: at most 1.10 times the bare cost.
//
// Signing: NewIdentity plus Sign, against a bare keypair_create plus
// schnorrsig_sign32. Goal: at most 1.15 times the bare cost.
//
// Both ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <simdjson.h>
#include <secp256k1.h>
#include <secp256k1_extrakeys.h>
#include <secp256k1_schnorrsig.h>

#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "base/hex.h"
#include "base/json_decode.h"
#include "base/random.h"
#include "nostr/event.h"
#include "nostr/identity.h"

namespace {

using namespace quorvel;

nostr::Event sampleNote() {
  nostr::Event ev;
  ev.CreatedAt = 1700000000;
  ev.Kind = 1;
  ev.Tags = nostr::Tags{
      {"e", "5c83da77af1dec6d7289834998ad7aafbd9e2191396d75ec3cc27f5a77226f36", "wss://relay.example.com", "root"},
      {"p", "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9"},
      {"t", "nostr"},
  };
  ev.Content =
      "Spent the afternoon reading about how relays gossip events to each other. It is remarkable how "
      "far a simple signed JSON object can travel when every hop can check it on its own: nobody has "
      "to trust the messenger, only the key. Still thinking about \"key rotation\" though… 🤔 & <more>";
  return ev;
}

struct Fixture {
  std::string message;  // ["EVENT","subid",{...}]
  std::array<unsigned char, 32> pub{}, id{};
  std::array<unsigned char, 64> sig{};
  Fixture() {
    nostr::Event ev = sampleNote();
    auto who = nostr::NewIdentity();
    if (!who || !nostr::Sign(ev, *who)) std::abort();
    message = "[\"EVENT\",\"subid\",";
    nostr::AppendEventJson(message, ev);
    message += "]";
    if (!base::HexDecodeFixed(ev.Pubkey, pub) || !base::HexDecodeFixed(ev.ID, id) ||
        !base::HexDecodeFixed(ev.Sig, sig)) {
      std::abort();
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

void BM_CheckRelayEvent(benchmark::State& state) {
  const Fixture& f = fixture();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    auto root = base::json::Parse(parser, f.message);
    auto elem = root->at(2);
    auto ev = nostr::DecodeEvent(elem.value_unsafe());
    bool ok = ev && nostr::Valid(*ev);
    if (!ok) state.SkipWithError("event did not check");
    benchmark::DoNotOptimize(ok);
  }
  state.counters["message_bytes"] = static_cast<double>(f.message.size());
}
BENCHMARK(BM_CheckRelayEvent);

void BM_BareVerify(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) {
    secp256k1_xonly_pubkey key;
    int ok = secp256k1_xonly_pubkey_parse(secp256k1_context_static, &key, f.pub.data());
    ok = ok && secp256k1_schnorrsig_verify(secp256k1_context_static, f.sig.data(), f.id.data(), 32, &key);
    if (!ok) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_BareVerify);

void BM_NewIdentityAndSign(benchmark::State& state) {
  // Sign sets only Pubkey, ID and Sig, so one event can be signed over and
  // over without rebuilding it.
  nostr::Event ev = sampleNote();
  for (auto _ : state) {
    auto who = nostr::NewIdentity();
    bool ok = who && nostr::Sign(ev, *who);
    if (!ok) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(ev.Sig.data());
  }
}
BENCHMARK(BM_NewIdentityAndSign);

// The same through the hex key, which decodes the key and derives the public
// point a second time.
void BM_NewIdentityAndSignHex(benchmark::State& state) {
  nostr::Event ev = sampleNote();
  for (auto _ : state) {
    auto who = nostr::NewIdentity();
    bool ok = who && nostr::Sign(ev, nostr::PrivKeyHex(*who));
    if (!ok) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(ev.Sig.data());
  }
}
BENCHMARK(BM_NewIdentityAndSignHex);

void BM_BareKeypairAndSign(benchmark::State& state) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  std::array<unsigned char, 32> seed{};
  if (!base::SecureRandomBytes(seed.data(), seed.size()) || !secp256k1_context_randomize(ctx, seed.data())) {
    std::abort();
  }
  std::array<unsigned char, 32> sk{}, msg = fixture().id;
  if (!base::SecureRandomBytes(sk.data(), sk.size())) std::abort();
  unsigned char sig[64];
  for (auto _ : state) {
    ++sk[31];  // a different key each time, as a fresh identity would be
    secp256k1_keypair kp;
    int ok = secp256k1_keypair_create(ctx, &kp, sk.data());
    ok = ok && secp256k1_schnorrsig_sign32(ctx, sig, msg.data(), &kp, nullptr);
    if (!ok) state.SkipWithError("signing failed");
    benchmark::DoNotOptimize(sig);
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_BareKeypairAndSign);

// Keeps each benchmark's CPU time per iteration for the ratios: the median
// when repetitions are asked for (--benchmark_repetitions), else the one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> cpu;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
        cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
        median_.insert(r.run_name.str());
      } else if (r.run_type == Run::RT_Iteration && !median_.contains(r.run_name.str())) {
        cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

 private:
  std::set<std::string> median_;
};

void printRatio(const RatioReporter& rep, const char* ours, const char* bare, double goal) {
  auto a = rep.cpu.find(ours), b = rep.cpu.find(bare);
  if (a == rep.cpu.end() || b == rep.cpu.end() || b->second <= 0) return;
  double ratio = a->second / b->second;
  std::printf("%-26s / %-22s = %.3fx (goal <= %.2fx) %s\n", ours, bare, ratio, goal,
              ratio <= goal ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n");
  printRatio(rep, "BM_CheckRelayEvent", "BM_BareVerify", 1.10);
  printRatio(rep, "BM_NewIdentityAndSign", "BM_BareKeypairAndSign", 1.15);
  printRatio(rep, "BM_NewIdentityAndSignHex", "BM_BareKeypairAndSign", 1.15);
  benchmark::Shutdown();
  return 0;
}
