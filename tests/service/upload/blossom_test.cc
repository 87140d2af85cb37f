// The upload of the executable against the loopback Blossom server
// (tests/peers/blossom_server.mjs): each kind of server answer, the
// authorisation the server checks, TLS, the interrupt, and the upload run's
// log lines and result.
#include "service/upload/blossom.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/hex.h"
#include "base/log.h"
#include "nostr/event.h"
#include "nostr/identity.h"
#include "service/blossom_test_server.h"

namespace quorvel::service {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::BlossomServer;

// Runs uploadBlob to completion on a fresh io_context.
base::Result<std::string> upload(const base::RunSignal& signal, const std::string& server, std::string_view data,
                                 const nostr::Identity& id, const UploadOptions& options) {
  asio::io_context io;
  std::optional<base::Result<std::string>> out;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        out = co_await uploadBlob(signal, server, data, base::Sha256Hex(data), id, options);
      },
      asio::detached);
  io.run();
  return std::move(*out);
}

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture() : file_(tmpfile()) { base::SetLogFd(fileno(file_)); }
  ~LogCapture() {
    base::SetLogFd(2);
    fclose(file_);
  }
  std::string Text() {
    fflush(file_);
    std::string out;
    char buf[4096];
    ssize_t n;
    for (off_t off = 0; (n = pread(fileno(file_), buf, sizeof buf, off)) > 0; off += n) out.append(buf, n);
    return out;
  }
  // The lines with their date-and-time prefix removed.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 20 ? line.substr(20) : line);
    return out;
  }

 private:
  FILE* file_;
};

// A small file that stands in for the executable, removed at the end.
class FakeExecutable {
 public:
  explicit FakeExecutable(std::string_view data) {
    char tmpl[] = "/tmp/quorvel-blossom-exe-XXXXXX";
    int fd = mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    path_ = tmpl;
  }
  ~FakeExecutable() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// The records of the server's log as a parsed document.
struct Uploads {
  explicit Uploads(const std::string& logJson) : doc(parser.parse(logJson)) {}
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  simdjson::dom::array list() { return doc["uploads"].get_array().value(); }
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

nostr::Identity newIdentity() {
  auto id = nostr::NewIdentity();
  EXPECT_TRUE(id.has_value());
  return *id;
}

UploadOptions testOptions(std::vector<std::string> servers) {
  UploadOptions o;
  o.servers = std::move(servers);
  o.requestTimeout = 10s;
  o.addressRule = nullptr;  // the test servers are on loopback
  return o;
}

// Options that upload `exe` to the first `n` listeners of `server`.
UploadOptions runOptions(const BlossomServer& server, size_t n, const FakeExecutable& exe) {
  std::vector<std::string> servers;
  for (size_t i = 0; i < n; ++i) servers.push_back(server.Base(i));
  auto o = testOptions(std::move(servers));
  o.executablePath = exe.Path();
  return o;
}

// A table of server answers and what the upload makes of each.
TEST(UploadBlobTest, ServerAnswers) {
  const std::vector<std::string> behaviours = {
      "ok",       "created", "nourl", "cdn",           "badurl",     "mismatch",       "notjson", "toolarge",
      "redirect", "endless", "reset", "endlessheader", "endlessext", "endlesstrailer", "early413"};
  auto server = BlossomServer::Start({.behaviours = behaviours});
  ASSERT_NE(server, nullptr) << "the test server did not start (node and tests/peers/node_modules needed)";
  const std::string data = "the executable's bytes\n";
  const std::string digest = base::Sha256Hex(data);
  auto id = newIdentity();
  base::RunSignal signal;

  struct Case {
    std::string behaviour;
    std::string url;    // the expected URL, or empty when an error is expected
    std::string error;  // the expected error text, or its start when it ends with '*'
  };
  auto base = [&](const std::string& b) {
    for (size_t i = 0; i < behaviours.size(); ++i)
      if (behaviours[i] == b) return server->Base(i);
    return std::string();
  };
  const std::vector<Case> cases = {
      {"ok", base("ok") + "/" + digest, ""},
      // 201 Created is what servers answer for a blob they had not stored yet.
      {"created", base("created") + "/" + digest, ""},
      {"nourl", base("nourl") + "/" + digest, ""},
      // A "url" on another host would let one server choose every verdict's
      // download line; so would one that is no https URL: the blob's address
      // on the server itself replaces it.
      {"cdn", base("cdn") + "/" + digest, ""},
      {"badurl", base("badurl") + "/" + digest, ""},
      // An answer about another blob would be cited as this one.
      {"mismatch", "", "digest mismatch: " + repeat("ab", 32)},
      {"notjson", "", "parse response: invalid json: *"},
      {"toolarge", "", "HTTP 413: payload too large: " + std::string(200 - 19, 'x')},
      // Not followed: the authorisation stays with the named server.
      {"redirect", "", "HTTP 307: "},
      // Reading stops at 64 KiB; the cut-off body is no JSON.
      {"endless", "", "parse response: *"},
      {"reset", "", "put " + base("reset") + "/upload: *"},
      // At most 64 KiB of answer is read in all, whatever part of it never
      // ends: a head that does not fit fails the request (the parser's own
      // head limit is smaller still), and past the head reading stops with
      // what arrived.
      {"endlessheader", "", "put " + base("endlessheader") + "/upload: header limit exceeded"},
      {"endlessext", "", "parse response: *"},
      {"endlesstrailer", "", "parse response: *"},
      // An answer before the body was read is reported, not the broken write.
      {"early413", "", "HTTP 413: payload too large: not read"},
  };
  for (const auto& c : cases) {
    auto r = upload(signal, base(c.behaviour), data, id, testOptions({}));
    if (c.url.empty()) {
      ASSERT_FALSE(r.has_value()) << c.behaviour << ": " << *r;
      std::string want = c.error;
      if (!want.empty() && want.back() == '*') {
        want.pop_back();
        EXPECT_EQ(r.error().Text().substr(0, want.size()), want) << c.behaviour << ": " << r.error().Text();
      } else {
        EXPECT_EQ(r.error().Text(), want) << c.behaviour;
      }
    } else {
      ASSERT_TRUE(r.has_value()) << c.behaviour << ": " << r.error().Text();
      EXPECT_EQ(*r, c.url) << c.behaviour;
    }
  }

  // Every listener saw exactly one upload of the right bytes (the redirect
  // was not followed, and nothing was retried).
  Uploads uploads(server->Log());
  size_t n = 0;
  for (auto rec : uploads.list()) {
    ++n;
    std::string_view behaviour = rec["behaviour"].get_string().value();
    if (behaviour == "early413") continue;
    EXPECT_EQ(rec["sha256"].get_string().value(), digest) << behaviour;
    EXPECT_EQ(rec["size"].get_int64().value(), static_cast<int64_t>(data.size())) << behaviour;
    EXPECT_EQ(rec["contentType"].get_string().value(), "application/octet-stream") << behaviour;
    EXPECT_EQ(rec["reason"].get_string().value(), "") << behaviour << ": the server refused the authorisation";
  }
  // "reset" drops the connection before the body is read, so it keeps no
  // record; "early413" keeps one without the body, checked below.
  EXPECT_EQ(n, behaviours.size() - 1);
}

// A server that refuses a large upload as soon as it sees the request's
// head: its answer is what the upload reports, not the write that broke when
// the server stopped reading.
TEST(UploadBlobTest, AnswerBeforeTheBodyIsRead) {
  auto server = BlossomServer::Start({.behaviours = {"early413"}});
  ASSERT_NE(server, nullptr);
  const std::string data(32 << 20, 'q');
  auto id = newIdentity();
  base::RunSignal signal;
  auto r = upload(signal, server->Base(0), data, id, testOptions({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "HTTP 413: payload too large: not read");
}

// A loopback server, on a thread of its own, that reads a request's head and
// then never reads again: with `endlessHead` it answers with a head that never
// ends, written as fast as the client reads it; otherwise it closes at once.
// The client's write of a large body is left in flight either way. Every loop
// ends when the client goes or after 64 MiB.
class StallingServer {
 public:
  explicit StallingServer(bool endlessHead) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, endlessHead] { serveOne(endlessHead); });
  }
  ~StallingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serveOne(bool endlessHead) {
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    std::string head;
    char c;
    while (head.size() < 65536 && head.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) head += c;
    if (endlessHead) {
      std::string out = "HTTP/1.1 200 OK\r\nX-Long: ";
      out.resize(16384, 'a');
      for (size_t sent = 0; sent < (64u << 20);) {
        ssize_t n = ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
        out.assign(16384, 'a');
      }
    }
    ::close(fd);
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// A server that stops reading the body and fails the answer: the error names
// what failed (the answer's limit, the server's close), not the broken write
// of the body that the failure left behind ("Operation canceled", "Bad file
// descriptor" once the socket is closed under it).
TEST(UploadBlobTest, RealCauseWhileTheBodyIsStillBeingWritten) {
  // Far more than the socket buffers hold: the write is still in flight.
  const std::string data(32 << 20, 'q');
  auto id = newIdentity();
  base::RunSignal signal;
  {
    StallingServer endless(true);
    auto r = upload(signal, endless.Base(), data, id, testOptions({}));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "put " + endless.Base() + "/upload: header limit exceeded");
  }
  {
    StallingServer closing(false);
    auto r = upload(signal, closing.Base(), data, id, testOptions({}));
    ASSERT_FALSE(r.has_value());
    const std::string prefix = "put " + closing.Base() + "/upload: ";
    const std::string text = r.error().Text();
    ASSERT_EQ(text.substr(0, prefix.size()), prefix) << text;
    const std::string cause = text.substr(prefix.size());
    // The close is seen by the read (the end of the stream, a reset) or by
    // the write before it (a reset, a broken pipe).
    EXPECT_TRUE(cause == "end of stream" || cause == "Connection reset by peer" || cause == "Broken pipe") << cause;
  }
}

// Blob servers' names may lead only to public addresses unless the operator
// allows private ones: the rule applies to the address dialled.
TEST(UploadBlobTest, PrivateAddressesRefusedByDefault) {
  auto server = BlossomServer::Start({.behaviours = {"ok"}});
  ASSERT_NE(server, nullptr);
  auto id = newIdentity();
  base::RunSignal signal;
  UploadOptions opts = testOptions({});
  opts.addressRule = net::PublicAddress;
  auto r = upload(signal, server->Base(0), "bytes", id, opts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "put " + server->Base(0) + "/upload: address 127.0.0.1 is not public");
  EXPECT_EQ(Uploads(server->Log()).list().size(), 0u);
}

// The server checks the authorisation (kind, id, signature, times, "t" and
// "x" tags); here its decoded form is checked field by field too.
TEST(UploadBlobTest, AuthorisationEvent) {
  auto server = BlossomServer::Start({.behaviours = {"ok"}});
  ASSERT_NE(server, nullptr);
  const std::string data(100000, '\x7f');
  const std::string digest = base::Sha256Hex(data);
  auto id = newIdentity();
  base::RunSignal signal;
  auto r = upload(signal, server->Base(0), data, id, testOptions({}));
  ASSERT_TRUE(r.has_value()) << r.error().Text();

  Uploads uploads(server->Log());
  auto rec = uploads.list().at(0).value();
  EXPECT_EQ(rec["reason"].get_string().value(), "");
  EXPECT_EQ(rec["sha256"].get_string().value(), digest);
  std::string_view header = rec["authorization"].get_string().value();
  ASSERT_EQ(header.substr(0, 6), "Nostr ");
  // Standard Base64 with padding, of the event's wire JSON.
  auto json = base::Base64Decode(header.substr(6));
  ASSERT_TRUE(json.has_value());
  EXPECT_EQ(base::Base64Encode(*json), header.substr(6));
  auto ev = nostr::DecodeEvent(*json);
  ASSERT_TRUE(ev.has_value()) << ev.error().Text();
  EXPECT_EQ(nostr::EncodeEvent(*ev), *json);
  EXPECT_TRUE(nostr::Valid(*ev));
  EXPECT_EQ(ev->Kind, 24242);
  EXPECT_EQ(ev->Pubkey, id.PubKey);
  EXPECT_EQ(ev->Content, "quorvel binary upload");
  ASSERT_TRUE(ev->Tags.has_value());
  ASSERT_EQ(ev->Tags->size(), 3u);
  EXPECT_EQ((*ev->Tags)[0], (std::vector<std::string>{"t", "upload"}));
  EXPECT_EQ((*ev->Tags)[1], (std::vector<std::string>{"x", digest}));
  ASSERT_EQ((*ev->Tags)[2].size(), 2u);
  EXPECT_EQ((*ev->Tags)[2][0], "expiration");
  int64_t expiration = std::stoll((*ev->Tags)[2][1]);
  EXPECT_TRUE(expiration == ev->CreatedAt + 300 || expiration == ev->CreatedAt + 301)
      << "created " << ev->CreatedAt << ", expires " << expiration;
  int64_t now = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(ev->CreatedAt, now);
  EXPECT_GE(ev->CreatedAt, now - 60);
}

TEST(UploadBlobTest, AuthEventFields) {
  auto id = newIdentity();
  auto ev = authEvent(std::string(64, 'c'), id, 1700000000);
  ASSERT_TRUE(ev.has_value());
  EXPECT_TRUE(nostr::Valid(*ev));
  EXPECT_EQ(ev->CreatedAt, 1700000000);
  EXPECT_EQ(*ev->Tags, (nostr::Tags{{"t", "upload"}, {"x", std::string(64, 'c')}, {"expiration", "1700000300"}}));
}

TEST(UploadBlobTest, SlowServerPastTheLimit) {
  auto server = BlossomServer::Start({.behaviours = {"slow"}, .delayMs = 5000});
  ASSERT_NE(server, nullptr);
  auto id = newIdentity();
  base::RunSignal signal;
  auto opts = testOptions({});
  opts.requestTimeout = 300ms;
  auto r = upload(signal, server->Base(0), "bytes", id, opts);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "put " + server->Base(0) + "/upload: context deadline exceeded");
}

TEST(UploadBlobTest, UnreachableServer) {
  // A port that was just free: nothing listens there.
  std::string closed;
  {
    auto server = BlossomServer::Start({.behaviours = {"ok"}});
    ASSERT_NE(server, nullptr);
    closed = server->Base(0);
  }
  auto id = newIdentity();
  base::RunSignal signal;
  auto r = upload(signal, closed, "bytes", id, testOptions({}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "put " + closed + "/upload: Connection refused");

  auto bad = upload(signal, "ftp://127.0.0.1", "bytes", id, testOptions({}));
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Text(), "put ftp://127.0.0.1/upload: malformed http or https URL");
}

// TLS against a test authority made for this run.
class UploadTlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/quorvel-blossom-tls-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; };
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    ASSERT_TRUE(run("openssl req -x509 " + ec + " -days 1 -subj /CN=quorvel-test-ca -keyout " + dir_ +
                    "/ca.key -out " + dir_ + "/ca.pem"));
    // "good" names this host; "other" names another one; both are issued by the test authority.
    for (auto [name, san] : {std::pair{"good", "IP:127.0.0.1,DNS:localhost"}, std::pair{"other", "DNS:other.test"}}) {
      std::string n = dir_ + "/" + name;
      ASSERT_TRUE(run("openssl req " + ec + " -subj /CN=" + name + " -keyout " + n + ".key -out " + n + ".csr"));
      std::ofstream(n + ".ext") << "subjectAltName=" << san << "\n";
      ASSERT_TRUE(run("openssl x509 -req -in " + n + ".csr -CA " + dir_ + "/ca.pem -CAkey " + dir_ +
                      "/ca.key -CAcreateserial -days 1 -extfile " + n + ".ext -out " + n + ".pem"));
    }
    std::ifstream in(dir_ + "/ca.pem");
    std::stringstream ss;
    ss << in.rdbuf();
    caPem_ = ss.str();
  }
  static void TearDownTestSuite() { std::system(("rm -rf " + dir_).c_str()); }

  static std::unique_ptr<BlossomServer> startTls(const std::string& name) {
    return BlossomServer::Start(
        {.behaviours = {"ok"}, .certFile = dir_ + "/" + name + ".pem", .keyFile = dir_ + "/" + name + ".key"});
  }

  static inline std::string dir_, caPem_;
};

TEST_F(UploadTlsTest, VerifiesChainAndName) {
  auto good = startTls("good");
  auto other = startTls("other");
  ASSERT_NE(good, nullptr);
  ASSERT_NE(other, nullptr);
  auto ctx = net::NewClientTlsContext(caPem_);
  ASSERT_TRUE(ctx.has_value());
  auto id = newIdentity();
  base::RunSignal signal;
  const std::string data = "over tls";
  const std::string digest = base::Sha256Hex(data);
  auto trusting = testOptions({});
  trusting.tls = *ctx;

  auto r = upload(signal, good->Base(0), data, id, trusting);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, good->Base(0) + "/" + digest);

  // By name: SNI and the certificate's DNS name.
  std::string byName = "https://localhost:" + good->Base(0).substr(good->Base(0).rfind(':') + 1);
  auto named = upload(signal, byName, data, id, trusting);
  ASSERT_TRUE(named.has_value()) << named.error().Text();
  EXPECT_EQ(*named, byName + "/" + digest);

  // The shared context trusts the system store only.
  auto untrusted = upload(signal, good->Base(0), data, id, testOptions({}));
  ASSERT_FALSE(untrusted.has_value()) << "a certificate outside the trust store was accepted";
  EXPECT_NE(untrusted.error().Text().find("certificate verify failed"), std::string::npos)
      << untrusted.error().Text();

  // Trusted, but made for another name.
  auto wrongName = upload(signal, other->Base(0), data, id, trusting);
  ASSERT_FALSE(wrongName.has_value()) << "a certificate for other.test was accepted for 127.0.0.1";
  EXPECT_EQ(wrongName.error().Text().rfind("put " + other->Base(0) + "/upload: ", 0), 0u);

  // Only the trusted, matching server received the upload.
  Uploads goodLog(good->Log());
  EXPECT_EQ(goodLog.list().size(), 2u);
  Uploads otherLog(other->Log());
  EXPECT_EQ(otherLog.list().size(), 0u);
}

// The upload run's log lines and result: URLs in the order the uploads
// finished, failures logged per server, and the summary.
TEST(UploadSelfTest, SummaryAndOrder) {
  auto server = BlossomServer::Start({.behaviours = {"slow", "toolarge", "ok"}, .delayMs = 500});
  ASSERT_NE(server, nullptr);
  const std::string data = "#!/bin/false\nnot really an executable\n";
  const std::string digest = base::Sha256Hex(data);
  FakeExecutable exe(data);
  auto opts = runOptions(*server, 3, exe);
  base::RunSignal signal;
  LogCapture log;
  auto info = UploadSelf(signal, opts);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->SHA256, digest);
  // The slow server was listed first and finished last.
  EXPECT_EQ(info->URLs, (std::vector<std::string>{server->Base(2) + "/" + digest, server->Base(0) + "/" + digest}));

  auto lines = log.Messages();
  ASSERT_EQ(lines.size(), 5u) << log.Text();
  EXPECT_EQ(lines[0], "quorvel binary: " + std::to_string(data.size()) + " bytes, sha256 " + digest);
  // The two quick answers come in either order; the slow one after them.
  std::vector<std::string> quick = {lines[1], lines[2]};
  if (quick[0].find("uploaded") != std::string::npos) std::swap(quick[0], quick[1]);
  EXPECT_EQ(quick[0].substr(0, quick[0].find(": ") + 12), "blossom " + server->Base(1) + ": HTTP 413: ");
  EXPECT_EQ(quick[1], "blossom " + server->Base(2) + ": uploaded → " + server->Base(2) + "/" + digest);
  EXPECT_EQ(lines[3], "blossom " + server->Base(0) + ": uploaded → " + server->Base(0) + "/" + digest);
  EXPECT_EQ(lines[4], "blossom upload: 2/3 servers accepted");

  // Every server received the same bytes.
  Uploads uploads(server->Log());
  for (auto rec : uploads.list()) EXPECT_EQ(rec["sha256"].get_string().value(), digest);
}

TEST(UploadSelfTest, EveryServerFailing) {
  auto server = BlossomServer::Start({.behaviours = {"notjson", "toolarge", "mismatch"}});
  ASSERT_NE(server, nullptr);
  FakeExecutable exe("bytes");
  auto opts = runOptions(*server, 3, exe);
  base::RunSignal signal;
  LogCapture log;
  auto info = UploadSelf(signal, opts);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->SHA256, base::Sha256Hex("bytes"));
  EXPECT_TRUE(info->URLs.empty());
  auto lines = log.Messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "blossom upload: 0/3 servers accepted");
}

TEST(UploadSelfTest, ReadsTheRunningExecutable) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  base::RunSignal signal;
  LogCapture log;
  UploadOptions opts;  // the default path
  opts.servers = {};
  auto info = UploadSelf(signal, opts);
  ASSERT_TRUE(info.has_value()) << info.error().Text();
  EXPECT_EQ(info->SHA256, base::Sha256Hex(ss.str()));
  EXPECT_EQ(log.Messages().at(0),
            "quorvel binary: " + std::to_string(ss.str().size()) + " bytes, sha256 " + info->SHA256);
}

TEST(UploadSelfTest, UnreadableExecutable) {
  UploadOptions opts;
  opts.executablePath = "/nonexistent/quorvel";
  base::RunSignal signal;
  auto info = UploadSelf(signal, opts);
  ASSERT_FALSE(info.has_value());
  EXPECT_EQ(info.error().Text(), "read self: open /nonexistent/quorvel: No such file or directory");

  // At start-up the failure is logged and the run goes on without blob information.
  LogCapture log;
  EXPECT_EQ(UploadSelfAtStartup(signal, opts), nullptr);
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"uploading quorvel binary to blossom servers...",
                                      "blossom upload failed (continuing without): read self: open "
                                      "/nonexistent/quorvel: No such file or directory"}));
}

// The interrupt ends every outstanding request at once, however long their
// own limit is.
TEST(UploadSelfTest, InterruptEndsAllRequests) {
  auto server = BlossomServer::Start({.behaviours = {"hang", "hang", "hang", "hang", "hang", "hang", "slow"},
                                      .delayMs = 600000});
  ASSERT_NE(server, nullptr);
  FakeExecutable exe("bytes");
  auto opts = runOptions(*server, 7, exe);
  opts.requestTimeout = 600s;
  base::RunSignal signal;
  LogCapture log;
  auto run = std::async(std::launch::async, [&] { return UploadSelf(signal, opts); });
  // Fire once every server holds its request.
  for (int i = 0; i < 1000; ++i) {
    Uploads uploads(server->Log());
    if (uploads.list().size() == 7) break;
    std::this_thread::sleep_for(10ms);
  }
  signal.Fire();
  ASSERT_EQ(run.wait_for(20s), std::future_status::ready) << "requests outlived the interrupt";
  auto info = run.get();
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->URLs.empty());
  int canceled = 0;
  for (const auto& line : log.Messages())
    if (line.ends_with("/upload: context canceled")) ++canceled;
  EXPECT_EQ(canceled, 7) << log.Text();

  // A signal that has already fired ends the requests before they start.
  LogCapture again;
  auto late = UploadSelf(signal, opts);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(again.Messages().back(), "blossom upload: 0/7 servers accepted");
}

// A name server that never answers: the time limit and the interrupt must
// still end the requests at once (a lookup cannot be interrupted, so it must
// not be waited for). The test runs itself again in a private mount namespace
// whose /etc/resolv.conf names a loopback socket that reads and never answers.
TEST(UploadStalledLookupTest, LimitAndInterruptEndWaitingLookups) {
  const char* childEnv = "QUORVEL_STALLED_LOOKUP_CHILD";
  if (std::getenv(childEnv) != nullptr) {
    FakeExecutable exe("bytes");
    auto opts = testOptions({"http://blossom.stalled.test:1", "https://blossom2.stalled.test"});
    opts.executablePath = exe.Path();
    auto id = newIdentity();
    base::RunSignal signal;
    opts.requestTimeout = 300ms;
    auto r = upload(signal, opts.servers[0], "bytes", id, opts);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Text(), "put http://blossom.stalled.test:1/upload: context deadline exceeded");

    opts.requestTimeout = 600s;
    LogCapture log;
    auto run = std::async(std::launch::async, [&] { return UploadSelf(signal, opts); });
    std::this_thread::sleep_for(200ms);
    signal.Fire();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the upload waited for a stalled lookup";
    ASSERT_TRUE(run.get().has_value());
    auto lines = log.Messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "blossom https://blossom2.stalled.test: put "
                                                    "https://blossom2.stalled.test/upload: context canceled"),
              lines.end())
        << log.Text();
    return;
  }
  if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no private mount namespace here (needs root)";
  }
  // The silent name server: a socket that receives queries and never answers.
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(53);
  addr.sin_addr.s_addr = htonl(0x7f530001);  // 127.83.0.1
  if (bind(udp, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(udp);
    GTEST_SKIP() << "cannot bind 127.83.0.1:53";
  }
  char tmpl[] = "/tmp/quorvel-resolv-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  std::string conf = "nameserver 127.83.0.1\noptions timeout:30 attempts:1\n";
  ASSERT_EQ(write(fd, conf.data(), conf.size()), static_cast<ssize_t>(conf.size()));
  close(fd);
  std::string cmd = std::string(childEnv) + "=1 unshare -m --propagation private sh -c 'mount --bind " + tmpl +
                    " /etc/resolv.conf && exec \"$0\" --gtest_filter=UploadStalledLookupTest.*' " +
                    std::filesystem::read_symlink("/proc/self/exe").string();
  int status = std::system(cmd.c_str());
  unlink(tmpl);
  close(udp);
  EXPECT_EQ(status, 0) << "the test in the namespace failed (its output is above)";
}

}  // namespace
}  // namespace quorvel::service
