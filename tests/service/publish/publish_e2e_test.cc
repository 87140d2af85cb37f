// The whole service, nothing faked inside it, publishing verdicts: it uploads
// its own executable to a Blossom server over TLS, learns a pool relay from a
// relay list on the watch relay, judges notes and publishes signed verdicts
// to the pool relay over TLS. The verdicts are checked with nostr-tools.
//
// The built-in blob servers and seed relays are host names. The executable
// runs in a private mount namespace whose /etc/hosts points them at loopback
// addresses: the first blob server at the test server, the others and every
// seed relay at an address where nothing listens. (One upload, not several:
// a sanitiser build's executable is hundreds of megabytes, and each upload
// must finish within its 30 seconds on a busy machine.) A test authority, trusted
// through SSL_CERT_FILE, signs the certificate of the pool relay and of the
// blob server. This needs root (mount namespaces, port 443).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/json_write.h"
#include "detect/verdict_text.h"
#include "net/tls_context.h"
#include "nostr/client_test_relay.h"
#include "nostr/client_test_util.h"
#include "service/blossom_test_server.h"
#include "service/service_process.h"
#include "service/settings.h"
#include "service/test_store.h"
#include "command_output.h"
#include "test_paths.h"

namespace quorvel::service {
namespace {

using namespace std::chrono_literals;
using testing::TestRelay;
namespace asio = boost::asio;

// A word lattice of a w1 site and a space site: notes of long words miss it
// entirely and read as machine-written.
const std::string kWordDoc =
    R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "occupant": {"type": "w1", "value": "x"},)"
    R"( "bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space"],)"
    R"( "occupant": {"type": "space", "value": " "}, "bond_count": 1, "neighbors": [0]}]})";

const std::string kPoolName = "pool.relay.test";

std::string run(const std::string& cmd) { return testing::RunCommand(cmd).out; }

std::string hostOf(std::string_view url) {
  url = url.substr(url.find("://") + 3);
  return std::string(url.substr(0, url.find_first_of(":/")));
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Loopback addresses of this run, apart from other runs on the machine:
// 127.<a>.<b>.<last>.
std::string address(int last) {
  int pid = getpid();
  return "127." + std::to_string(64 + pid % 128) + "." + std::to_string(1 + (pid / 128) % 250) + "." +
         std::to_string(last);
}

class PublishEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a private mount namespace and port 443";
    if (run("command -v unshare").empty()) GTEST_SKIP() << "needs unshare (util-linux)";
    char tmpl[] = "/tmp/quorvel-publish-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    makeCertificates();
    store_ = stores_.Make({kWordDoc});
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // A test authority, and one server certificate for the pool relay's name
  // and address and for every built-in blob server name.
  void makeCertificates() {
    std::string san = "DNS:" + kPoolName + ",IP:" + address(5);
    for (auto s : blossomServers) san += ",DNS:" + hostOf(s);
    std::ofstream(dir_ + "/ext.cnf") << "subjectAltName=" << san
                                     << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string cmd =
        "cd " + dir_ + " && openssl req -x509" + ec +
        "-days 1 -subj /CN=quorvel-test-ca -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign -keyout ca.key -out ca.pem 2>/dev/null && openssl req" +
        ec + "-subj /CN=" + kPoolName + " -keyout server.key -out server.csr 2>/dev/null && openssl x509 -req"
        " -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 1 -extfile ext.cnf -out server.pem"
        " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::ifstream in(dir_ + "/ca.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    caPem_ = ss.str();
    ASSERT_FALSE(caPem_.empty());
  }

  // The hosts file of the service's namespace.
  std::string writeHosts() {
    std::string hosts = "127.0.0.1 localhost\n" + address(5) + " " + kPoolName + "\n";
    for (size_t i = 0; i < blossomServers.size(); ++i) {
      hosts += (i == 0 ? address(3) : address(9)) + " " + hostOf(blossomServers[i]) + "\n";
    }
    for (auto r : seedRelays) hosts += address(9) + " " + hostOf(r) + "\n";
    std::string path = dir_ + "/hosts";
    std::ofstream(path) << hosts;
    return path;
  }

  // The verdicts stored on the pool relay.
  std::vector<nostr::Event> verdictsOn(const std::string& url, size_t want) {
    std::vector<nostr::Event> out;
    auto ctx = net::NewClientTlsContext(caPem_);
    EXPECT_TRUE(ctx.has_value());
    if (!ctx) return out;
    base::RunSignal signal;
    bool done = testing::RunCoro([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      nostr::ClientOptions opt;
      opt.tls = *ctx;
      auto c = co_await nostr::Connect(signal, url, opt);
      if (!c) {
        ADD_FAILURE() << c.error().Text();
        co_return;
      }
      testing::StartListen(ex, *c, signal);
      nostr::Filter f;
      f.Kinds = {1};
      f.Tags["t"] = {"ai-detection"};
      std::vector<nostr::Filter> filters = {f};
      std::string sub = "verdicts";
      co_await (*c)->Subscribe(signal, sub, filters);
      while (out.size() < want) {
        auto ev = co_await testing::ReceiveWithin((*c)->Events, 5s);
        if (!ev) break;
        out.push_back(**ev);
      }
      co_await (*c)->Disconnect();
    });
    EXPECT_TRUE(done);
    return out;
  }

  // nostr-tools' view of the events and references.
  std::string independentCheck(const std::vector<nostr::Event>& events, const std::vector<std::string>& refs) {
    std::string in = "{\"events\":[";
    for (size_t i = 0; i < events.size(); ++i) in += (i ? "," : "") + nostr::EncodeEvent(events[i]);
    in += "],\"refs\":[";
    for (size_t i = 0; i < refs.size(); ++i) {
      if (i) in += ",";
      base::AppendWireJsonString(in, refs[i]);
    }
    in += "]}";
    std::ofstream(dir_ + "/check.json") << in;
    return run("node " + testing::SourceDir() + "/tests/peers/verify_events.mjs " + dir_ + "/check.json");
  }

  testing::TestStores stores_{"quorvel_publish_e2e"};
  std::string dir_, store_, caPem_;
};

TEST_F(PublishEndToEndTest, VerdictsReachThePoolSignedAndCiteTheUploadedExecutable) {
  auto watch = TestRelay::Start({});
  ASSERT_NE(watch, nullptr) << "cannot start the watch relay (node and tests/peers installed?)";
  auto poolRelay =
      TestRelay::Start({.host = address(5), .certFile = dir_ + "/server.pem", .keyFile = dir_ + "/server.key"});
  ASSERT_NE(poolRelay, nullptr);
  auto blossom = testing::BlossomServer::Start(
      {.behaviours = {"ok:443"}, .certFile = dir_ + "/server.pem", .keyFile = dir_ + "/server.key",
       .host = address(3)});
  ASSERT_NE(blossom, nullptr) << "cannot start the Blossom server on " << address(3) << ":443";
  const std::string poolURL = "wss://" + kPoolName + ":" + std::to_string(poolRelay->Port());
  const std::string exe = testing::BinaryDir() + "/src/service/quorvel";
  const std::string digest = run("sha256sum " + exe).substr(0, 64);
  ASSERT_EQ(digest.size(), 64u);

  // The service trusts the test authority alone.
  setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
  testing::ServiceProcess service(
      {"-memory", store_, "-passes", "1", "-min-content", "10", "-threshold", "0.5", "-rate-limit", "600",
       "-workers", "1", "-allow-private-relays", "-watch", watch->URL()},
      {"unshare", "-m", "--propagation", "private", "sh", "-c",
       "mount --bind \"$0\" /etc/hosts && exec \"$@\"", writeHosts()});
  unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(service.Started());

  size_t at = service.WaitFor("connected to " + watch->URL(), 60s);
  ASSERT_NE(at, std::string::npos) << service.Log();
  const std::string& log = service.Log();
  EXPECT_NE(log.find("quorvel binary: "), std::string::npos) << log;
  EXPECT_NE(log.find(", sha256 " + digest + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("blossom upload: 1/7 servers accepted\n"), std::string::npos) << log;
  // The accepted upload's URL is the one verdicts cite.
  const std::string uploaded = " uploaded → ";
  size_t firstUpload = log.find(uploaded);
  ASSERT_NE(firstUpload, std::string::npos) << log;
  const std::string downloadURL =
      log.substr(firstUpload + uploaded.size(), log.find('\n', firstUpload) - firstUpload - uploaded.size());
  EXPECT_EQ(downloadURL, std::string(blossomServers[0]) + "/" + digest);

  // The blob server saw one upload of these bytes, authorised for them.
  std::string uploads = blossom->Log();
  simdjson::dom::parser parser;
  simdjson::dom::array records;
  ASSERT_EQ(parser.parse(uploads)["uploads"].get(records), simdjson::SUCCESS) << uploads;
  EXPECT_EQ(records.size(), 1u) << uploads;
  for (auto r : records) {
    EXPECT_EQ(int64_t(r["status"]), 200) << uploads;
    EXPECT_EQ(std::string_view(r["sha256"]), digest);
    auto auth = r["auth"];
    EXPECT_EQ(int64_t(auth["kind"]), 24242);
    int64_t created = auth["created_at"], expiration = -1;
    std::string_view x;
    for (auto tag : simdjson::dom::array(auth["tags"])) {
      std::string_view name = tag.at(0);
      if (name == "x") x = tag.at(1);
      if (name == "expiration") expiration = std::stoll(std::string(std::string_view(tag.at(1))));
    }
    EXPECT_EQ(x, digest);
    EXPECT_GE(expiration - created, 300);
    EXPECT_LE(expiration - created, 301);
  }

  // A relay list names the pool relay; then two notes of long words.
  watch->Command(R"({"op":"notes","count":1,"kind":10002,"content":"","tags":[["r",")" + poolURL + R"("]]})");
  ASSERT_NE(service.WaitFor("relay pool: 12 relays discovered", 20s, at), std::string::npos) << service.Log();
  std::string notes = watch->Command(
      R"({"op":"notes","count":2,"kind":1,"content":"extraordinarily complicated sentences throughout documentation"})");
  auto ids = TestRelay::Strings(notes, "ids");
  std::string author = TestRelay::Strings("{\"a\":[" + TestRelay::Field(notes, "pubkey") + "]}", "a").at(0);
  ASSERT_EQ(ids.size(), 2u) << notes;
  for (int i = 0; i < 2; ++i) {
    at = service.WaitFor(" result: accepted=1 rejected=0 failed=11 (of 12 relays) re: nostr:", 60s, at);
    ASSERT_NE(at, std::string::npos) << service.Log();
  }
  for (const auto& id : ids) {
    EXPECT_NE(log.find(" detection: event " + id.substr(0, 12) + " by " + author.substr(0, 12) + " — AI ("),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(" broadcasting to 12 relays for event " + id.substr(0, 12) + "\n"), std::string::npos) << log;
  }

  auto verdicts = verdictsOn("wss://" + address(5) + ":" + std::to_string(poolRelay->Port()), 2);
  ASSERT_EQ(verdicts.size(), 2u) << service.Log();
  EXPECT_NE(verdicts[0].Pubkey, verdicts[1].Pubkey) << "two verdicts shared a key";
  std::set<std::string> judged;
  for (const auto& v : verdicts) {
    EXPECT_EQ(v.Kind, 1);
    ASSERT_TRUE(v.Tags.has_value());
    ASSERT_EQ(v.Tags->size(), 4u);
    const auto& tags = *v.Tags;
    EXPECT_EQ(tags[0], (std::vector<std::string>{"e", tags[0].at(1), std::string(homeRelay), "reply"}));
    judged.insert(tags[0].at(1));
    EXPECT_EQ(tags[1], (std::vector<std::string>{"p", author}));
    EXPECT_EQ(tags[2], (std::vector<std::string>{"t", "varnel"}));
    EXPECT_EQ(tags[3], (std::vector<std::string>{"t", "ai-detection"}));
    auto text = lines(v.Content);
    ASSERT_EQ(text.size(), 8u) << v.Content;
    EXPECT_TRUE(text[0].starts_with("verdict: AI (")) << v.Content;
    EXPECT_TRUE(text[1].starts_with("  deep walk avg:    ")) << v.Content;
    EXPECT_TRUE(text[2].starts_with("  long-miss rate:   ")) << v.Content;
    EXPECT_TRUE(text[3].starts_with("  pass hit rates:  ")) << v.Content;
    EXPECT_EQ(text[4], "");
    EXPECT_EQ(text[5], detect::kProjectLink);
    EXPECT_EQ(text[6], "binary sha256: " + digest);
    EXPECT_EQ(text[7], "download: " + downloadURL);
    EXPECT_TRUE(v.Content.ends_with("\n"));
  }
  EXPECT_EQ(judged, (std::set<std::string>(ids.begin(), ids.end())));

  // The references logged for the verdicts.
  std::vector<std::string> refs;
  const std::string marker = " verdict nostr:";
  for (size_t p = log.find(marker); p != std::string::npos; p = log.find(marker, p + 1)) {
    size_t s = p + marker.size();
    refs.push_back(log.substr(s, log.find('\n', s) - s));
  }
  ASSERT_EQ(refs.size(), 2u) << log;

  std::string check = independentCheck(verdicts, refs);
  EXPECT_EQ(TestRelay::Field(check, "valid"), "[true,true]") << check;
  simdjson::dom::array decoded;
  ASSERT_EQ(parser.parse(check)["refs"].get(decoded), simdjson::SUCCESS) << check;
  std::set<std::string> refIDs, verdictIDs;
  for (auto d : decoded) {
    refIDs.insert(std::string(std::string_view(d["id"])));
    EXPECT_EQ(int64_t(d["kind"]), 1) << check;
    EXPECT_EQ(std::string_view(d["relays"].at(0)), homeRelay) << check;
  }
  for (const auto& v : verdicts) verdictIDs.insert(v.ID);
  EXPECT_EQ(refIDs, verdictIDs) << check;

  service.Interrupt();
  EXPECT_EQ(service.Wait(30s), 0) << service.Log();
  EXPECT_NE(service.Log().find(" shutdown complete\n"), std::string::npos) << service.Log();
}

}  // namespace
}  // namespace quorvel::service
