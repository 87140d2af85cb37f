// The loopback NIP-01 relay of tests/peers/nostr_relay.mjs, run as a child
// process (node_peer.h) and steered through its standard input (see the
// script for the commands).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "node_peer.h"

namespace quorvel::testing {

class TestRelay {
 public:
  struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    std::string certFile{}, keyFile{};
  };

  // Starts the relay and waits (at most 20 s) until it listens; nullptr on failure.
  static std::unique_ptr<TestRelay> Start(const Options& opt) {
    std::vector<std::string> args = {"--host", opt.host, "--port", std::to_string(opt.port)};
    if (!opt.certFile.empty()) {
      args.insert(args.end(), {"--tls-cert", opt.certFile, "--tls-key", opt.keyFile});
    }
    auto peer = NodePeer::Start("nostr_relay.mjs", args);
    if (!peer) return nullptr;
    auto line = peer->ReadLine(std::chrono::seconds(20));
    if (!line) return nullptr;
    simdjson::dom::parser p;
    int64_t port;
    if (p.parse(*line)["port"].get(port) != simdjson::SUCCESS) return nullptr;
    auto relay = std::unique_ptr<TestRelay>(new TestRelay(std::move(peer)));
    relay->port_ = static_cast<int>(port);
    relay->host_ = opt.host;
    relay->tls_ = !opt.certFile.empty();
    return relay;
  }

  int Port() const { return port_; }
  std::string URL() const { return std::string(tls_ ? "wss://" : "ws://") + host_ + ":" + std::to_string(port_); }

  // Sends one command and returns its answer line ("" after 30 s without one).
  std::string Command(const std::string& json) { return peer_->Command(json); }

  // The answer's field `key` as raw JSON text ("" when absent).
  static std::string Field(const std::string& answer, const char* key) {
    simdjson::dom::parser p;
    simdjson::dom::element e;
    if (p.parse(answer)[key].get(e) != simdjson::SUCCESS) return "";
    return simdjson::minify(e);
  }
  // The answer's field `key`, a list of strings.
  static std::vector<std::string> Strings(const std::string& answer, const char* key) {
    simdjson::dom::parser p;
    simdjson::dom::array a;
    std::vector<std::string> out;
    if (p.parse(answer)[key].get(a) != simdjson::SUCCESS) return out;
    for (auto e : a) {
      std::string_view s;
      if (e.get(s) == simdjson::SUCCESS) out.emplace_back(s);
    }
    return out;
  }

 private:
  explicit TestRelay(std::unique_ptr<NodePeer> peer) : peer_(std::move(peer)) {}

  std::unique_ptr<NodePeer> peer_;
  int port_ = 0;
  std::string host_;
  bool tls_ = false;
};

// A test suite that shares one relay process between its tests; each test
// starts from a reset relay.
class RelaySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { relay_ = TestRelay::Start({}).release(); }
  static void TearDownTestSuite() {
    delete relay_;
    relay_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(relay_, nullptr) << "the test relay did not start (node and tests/peers/node_modules needed)";
    ASSERT_NE(relay_->Command(R"({"op":"reset"})"), "");
  }
  static inline TestRelay* relay_ = nullptr;
};

}  // namespace quorvel::testing
