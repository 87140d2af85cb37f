// Keeps a quorvel executable started by a test off the public network. The
// service reaches out on its own (the upload to the built-in blob servers,
// verdicts to the built-in seed relays), so every test run of the executable
// happens in a private mount namespace whose /etc/hosts sends every built-in
// host name to 127.0.0.9, where nothing listens, and whose resolver is that
// same silent address: any other name fails at once instead of being looked
// up outside. Test peers are reached by loopback address or by names the
// test adds to the hosts file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/settings.h"

namespace quorvel::testing {

// The host of a built-in "scheme://host" URL.
inline std::string BuiltInHost(std::string_view url) {
  auto start = url.find("://");
  std::string_view host = start == std::string_view::npos ? url : url.substr(start + 3);
  return std::string(host.substr(0, host.find_first_of(":/")));
}

// A scratch directory with the namespace's hosts file and resolver settings.
class OfflineSandbox {
 public:
  // `extraHosts` holds further "address name..." lines (the test's peers).
  explicit OfflineSandbox(const std::string& extraHosts = "") {
    char tmpl[] = "/tmp/quorvel-offline-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::string hosts = "127.0.0.1 localhost\n" + extraHosts;
    auto dead = [&](std::string_view url) { hosts += "127.0.0.9 " + BuiltInHost(url) + "\n"; };
    for (auto r : service::seedRelays) dead(r);
    for (auto b : service::blossomServers) dead(b);
    std::ofstream(dir_ + "/hosts") << hosts;
    std::ofstream(dir_ + "/resolv.conf") << "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n";
  }
  ~OfflineSandbox() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  OfflineSandbox(const OfflineSandbox&) = delete;
  OfflineSandbox& operator=(const OfflineSandbox&) = delete;

  // The words that run a command (appended after them) inside the namespace.
  // Without the rights for a mount namespace the command fails with status 97
  // before the executable runs, so nothing ever leaves the sandbox.
  std::vector<std::string> Wrapper() const {
    return {"unshare", "-m", "--propagation", "private", "sh", "-c",
            R"(mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf || exit 97
               shift 2
               exec "$@")",
            "sh", dir_ + "/hosts", dir_ + "/resolv.conf"};
  }

 private:
  std::string dir_;
};

}  // namespace quorvel::testing
