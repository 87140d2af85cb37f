// The loopback Blossom server of tests/peers/blossom_server.mjs, with one
// listener per behaviour, asked through its standard input for what it
// received.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <simdjson.h>

#include "node_peer.h"

namespace quorvel::testing {

class BlossomServer {
 public:
  struct Options {
    std::vector<std::string> behaviours;  // one listener each, see the script
    std::string certFile{}, keyFile{};    // TLS when set
    int delayMs = 2000;                   // how long "slow" waits
    std::string host = "127.0.0.1";       // the address every listener binds
  };

  // Starts the server and waits (at most 20 s) until it listens; nullptr on failure.
  static std::unique_ptr<BlossomServer> Start(const Options& opt) {
    std::vector<std::string> args = {"--delay-ms", std::to_string(opt.delayMs), "--host", opt.host};
    for (const auto& b : opt.behaviours) args.insert(args.end(), {"--listen", b});
    if (!opt.certFile.empty()) args.insert(args.end(), {"--tls-cert", opt.certFile, "--tls-key", opt.keyFile});
    auto peer = NodePeer::Start("blossom_server.mjs", args);
    if (!peer) return nullptr;
    auto line = peer->ReadLine(std::chrono::seconds(20));
    if (!line) return nullptr;
    auto server = std::unique_ptr<BlossomServer>(new BlossomServer(std::move(peer)));
    simdjson::dom::parser p;
    simdjson::dom::array ports;
    if (p.parse(*line)["ports"].get(ports) != simdjson::SUCCESS) return nullptr;
    std::string scheme = opt.certFile.empty() ? "http://" : "https://";
    for (auto port : ports) server->bases_.push_back(scheme + opt.host + ":" + std::to_string(int64_t(port)));
    if (server->bases_.size() != opt.behaviours.size()) return nullptr;
    return server;
  }

  // The base URL of the i-th listener ("http://127.0.0.1:<port>").
  const std::string& Base(size_t i) const { return bases_.at(i); }

  // The uploads received so far: the JSON text {"uploads":[record,...]}.
  std::string Log() { return peer_->Command(R"({"op":"log"})"); }
  void Reset() { peer_->Command(R"({"op":"reset"})"); }

 private:
  explicit BlossomServer(std::unique_ptr<NodePeer> peer) : peer_(std::move(peer)) {}

  std::unique_ptr<NodePeer> peer_;
  std::vector<std::string> bases_;
};

}  // namespace quorvel::testing
