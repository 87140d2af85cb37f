// The whole service reaching relays by host name. Each test runs the
// executable in a private mount namespace whose /etc/hosts points test names
// at loopback and whose /etc/resolv.conf names a loopback name server that
// never answers, so name lookup, SNI and the certificate's name check run as
// they do against public relays. Needs root (for the namespace and for port
// 53); skipped otherwise.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "nostr/client_test_relay.h"
#include "service/service_process.h"
#include "service/test_store.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;

const std::string kWordDoc =
    R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "occupant": {"type": "w1", "value": "x"},)"
    R"( "bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space"],)"
    R"( "occupant": {"type": "space", "value": " "}, "bond_count": 1, "neighbors": [0]}]})";

// The address of the name server that never answers: one per test process,
// since ctest runs the tests of this file side by side.
std::string muteNameServer() {
  unsigned pid = static_cast<unsigned>(getpid());
  return "127.53." + std::to_string((pid >> 8) & 0xff) + "." + std::to_string(pid % 250 + 1);
}

bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

class NamesEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !run("unshare -m --propagation private true 2>/dev/null")) {
      GTEST_SKIP() << "needs root and mount namespaces";
    }
    char tmpl[] = "/tmp/quorvel-names-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    store_ = stores_.Make({kWordDoc});
    // A UDP socket on port 53 that takes queries and answers none.
    mute_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    std::string server = muteNameServer();
    inet_pton(AF_INET, server.c_str(), &a.sin_addr);
    ASSERT_EQ(bind(mute_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "bind " << server << ":53";
    writeFile(dir_ + "/resolv.conf", "nameserver " + server + "\noptions timeout:5 attempts:2\n");
  }
  void TearDown() override {
    if (mute_ >= 0) close(mute_);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The command line that runs the executable with the test's hosts file,
  // resolver configuration and, when given, trusted authority.
  std::vector<std::string> wrapper(const std::string& hosts, const std::string& caFile = "") {
    writeFile(dir_ + "/hosts", hosts);
    return {"unshare", "-m", "--propagation", "private", "sh", "-c",
            R"(mount --bind "$1" /etc/hosts && mount --bind "$2" /etc/resolv.conf || exit 97
               if [ -n "$3" ]; then export SSL_CERT_FILE="$3"; fi
               shift 3
               exec "$@")",
            "sh", dir_ + "/hosts", dir_ + "/resolv.conf", caFile};
  }

  // True when a query reached the mute name server within `limit`.
  bool queried(std::chrono::milliseconds limit) {
    pollfd p{mute_, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(limit.count())) == 1;
  }

  testing::TestStores stores_{"quorvel_names"};
  std::string dir_, store_;
  int mute_ = -1;
};

// With a name server that never answers, a lookup takes tens of seconds; an
// interrupt during it must still end the process at once.
TEST_F(NamesEndToEndTest, InterruptDuringAStalledLookup) {
  testing::ServiceProcess service({"-memory", store_, "-passes", "1", "-watch", "wss://stalled.quorvel.test"},
                                  wrapper("127.0.0.1 localhost\n"));
  ASSERT_TRUE(service.Started());
  ASSERT_NE(service.WaitFor("watching wss://stalled.quorvel.test"), std::string::npos) << service.Log();
  ASSERT_TRUE(queried(10s)) << "the lookup never reached the name server\n" << service.Log();
  auto start = std::chrono::steady_clock::now();
  service.Interrupt();
  EXPECT_EQ(service.Wait(10s), 0) << service.Log();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << service.Log();
  EXPECT_NE(service.Log().find(" shutdown complete\n"), std::string::npos) << service.Log();
}

// Writes a test authority and a certificate it signed for `name`.
bool makeCertificates(const std::string& dir, const std::string& name) {
  writeFile(dir + "/ext", "subjectAltName=DNS:" + name + "\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  return run("cd " + dir + " && openssl req -x509" + ec + "-days 1 -subj /CN=quorvel-test-ca" +
             " -keyout ca.key -out ca.pem 2>/dev/null && openssl req" + ec + "-subj /CN=" + name +
             " -keyout relay.key -out relay.csr 2>/dev/null && openssl x509 -req -in relay.csr -CA ca.pem" +
             " -CAkey ca.key -CAcreateserial -days 1 -extfile ext -out relay.pem 2>/dev/null");
}

// The watch relay by name over TLS: looked up in the hosts file, named by
// SNI, its certificate checked for that name. Relay lists add relays by name
// and no loopback address in any spelling.
TEST_F(NamesEndToEndTest, WatchRelayAndPoolRelaysByName) {
  ASSERT_TRUE(makeCertificates(dir_, "relay.quorvel.test"));
  auto relay = TestRelay::Start({.certFile = dir_ + "/relay.pem", .keyFile = dir_ + "/relay.key"});
  ASSERT_NE(relay, nullptr);
  std::string port = std::to_string(relay->Port());
  std::string url = "wss://relay.quorvel.test:" + port;
  testing::ServiceProcess service(
      {"-memory", store_, "-passes", "1", "-verbose", "-min-content", "10", "-watch", url},
      wrapper("127.0.0.1 localhost relay.quorvel.test pool.quorvel.test\n", dir_ + "/ca.pem"));
  ASSERT_TRUE(service.Started());
  size_t at = service.WaitFor("connected to " + url);
  ASSERT_NE(at, std::string::npos) << service.Log();
  EXPECT_EQ(TestRelay::Strings(relay->Command(R"({"op":"stats"})"), "serverNames"),
            std::vector<std::string>{"relay.quorvel.test"});

  auto ids = TestRelay::Strings(relay->Command(R"({"op":"notes","count":1,"kind":1,"content":"a a a a a a a a"})"),
                                "ids");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_NE(service.WaitFor("event " + ids[0].substr(0, 12) + " → ", 20s, at), std::string::npos) << service.Log();

  relay->Command(R"({"op":"notes","count":1,"kind":10002,"tags":[["r","wss://pool.quorvel.test:)" + port +
                 R"("],["r","ws://127.1:)" + port + R"("],["r","ws://0x7f000001:)" + port +
                 R"("],["r","ws://[::1]:)" + port + R"("],["r","ws://[::ffff:127.0.0.1]"],)"
                 R"(["r","ws://169.254.169.254"],["r","wss://intranet"]]})");
  EXPECT_NE(service.WaitFor("relay pool: 12 relays discovered", 20s, at), std::string::npos) << service.Log();

  service.Interrupt();
  EXPECT_EQ(service.Wait(20s), 0) << service.Log();
}

}  // namespace
}  // namespace quorvel::service
