// Differential tests against nostr-tools, an independent implementation of
// ids, signatures and references. The peer runs as a node script; when node
// or the package is missing these tests fail, they never skip.
#include "nostr/event.h"

#include <simdjson.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "base/json_decode.h"
#include "nostr/identity.h"
#include "nostr/nip19.h"

// Passed to posix_spawnp so node inherits this process's environment.
extern char** environ;

namespace quorvel::nostr {
namespace {

// started is true only once node has been spawned; problem holds the reason when the run cannot be
// used.
struct RunResult {
  bool started = false;
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out;
  std::string problem;
};

// Runs `node tests/peers/nostr_events.mjs <mode>` with `input` on its standard
// input and collects its standard output. Its standard error goes to ours so
// that a failing script explains itself in the test log.
RunResult runPeer(const std::string& mode, const std::string& input) {
  RunResult res;
  const char* src = std::getenv("QUORVEL_SOURCE_DIR");
  if (src == nullptr) {
    res.problem = "QUORVEL_SOURCE_DIR is not set; run the test through ctest";
    return res;
  }
  std::string script = std::string(src) + "/tests/peers/nostr_events.mjs";
  if (access(script.c_str(), R_OK) != 0) {
    res.problem = "missing " + script;
    return res;
  }

  char inPath[] = "/tmp/quorvel-nostr-peer-XXXXXX";
  int inFd = mkstemp(inPath);
  if (inFd < 0) {
    res.problem = "mkstemp failed";
    return res;
  }
  // Unlinked right away; the open descriptor can still read and write the file, and the file goes
  // when the last descriptor closes.
  unlink(inPath);
  // Loops because write may accept fewer bytes than asked. A zero or negative result ends the run
  // rather than retrying.
  for (size_t off = 0; off < input.size();) {
    ssize_t n = write(inFd, input.data() + off, input.size() - off);
    if (n <= 0) {
      close(inFd);
      res.problem = "write of the peer's input failed";
      return res;
    }
    off += static_cast<size_t>(n);
  }
  // The child's standard input shares this descriptor's offset, so it must be rewound to the start
  // of the input.
  lseek(inFd, 0, SEEK_SET);

  int outPipe[2];
  if (pipe(outPipe) != 0) {
    close(inFd);
    res.problem = "pipe failed";
    return res;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child reads the temporary file as standard input and writes to the pipe. Its standard
  // error is left as ours.
  posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, outPipe[0]);
  std::vector<std::string> args = {"node", script, mode};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // posix_spawnp looks "node" up on PATH and returns an error number rather than setting errno.
  int rc = posix_spawnp(&pid, "node", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inFd);
  // The parent must drop its write end, or the read loop below would never see end-of-file.
  close(outPipe[1]);
  if (rc != 0) {
    close(outPipe[0]);
    res.problem = "cannot start node (is it on PATH?): " + std::string(strerror(rc));
    return res;
  }
  res.started = true;
  char buf[65536];
  // Reads until end-of-file, retrying only when a signal interrupts the read.
  for (;;) {
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    res.out.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // A child killed by a signal has no exit status and is recorded as -1.
  res.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  if (res.status != 0) {
    res.problem = "node exited with status " + std::to_string(res.status) +
                  " (are tests/peers/node_modules installed? run npm ci in tests/peers)";
  }
  return res;
}

// Empty lines are dropped, and a last line without a newline is kept. For example, "a\n\nb" gives
// "a" and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (nl > start) out.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// Fails the test unless node started and exited with status 0, printing the reason.
#define ASSERT_RAN(res) ASSERT_TRUE((res).started && (res).status == 0) << (res).problem

// Contents that stress the canonical form; none holds a control character
// other than the five with short escapes both sides use.
const std::vector<std::string> kContents = {
    "hello nostr",
    "",
    "Grüße, 日本語, Ελληνικά, привет",
    "🎉🚀 family: 👨‍👩‍👧‍👦",
    "<b>bold</b> & <i>\"quoted\"</i> >",
    "line one\nline two\r\nline three\n",
    "a\tb\t\tc",
    "C:\\path\\to\\file \\n \\\\",
    "line\u2028separator\u2029paragraph",
    "back\bspace form\ffeed",
    "a/b </script> \x7f end",
    std::string(3000, 'x') + "ü",
};

TEST(NostrToolsTest, EventsSignedThereAreValidHere) {
  RunResult res = runPeer("emit", "");
  ASSERT_RAN(res);
  std::vector<std::string> ls = lines(res.out);
  // Each output line is one JSON object with a label, an agrees flag and the signed event.
  ASSERT_GE(ls.size(), 10u) << res.out;
  simdjson::dom::parser parser;
  int agreeing = 0, disagreeing = 0;
  for (const std::string& line : ls) {
    auto root = base::json::Parse(parser, line);
    ASSERT_TRUE(root.has_value()) << line;
    std::string label(root->at_key("label").get_string().value());
    bool agrees = root->at_key("agrees").get_bool().value();
    auto ev = DecodeEvent(root->at_key("event").value());
    ASSERT_TRUE(ev.has_value()) << label << ": " << ev.error().Text();
    if (agrees) {
      ++agreeing;
      EXPECT_EQ(ComputeID(*ev), ev->ID) << label;
      EXPECT_TRUE(ValidSig(*ev)) << label;
      EXPECT_TRUE(Valid(*ev)) << label;
      // Our wire form decodes back to an event that is still valid.
      auto again = DecodeEvent(EncodeEvent(*ev));
      ASSERT_TRUE(again.has_value()) << label;
      EXPECT_TRUE(Valid(*again)) << label;
    } else {
      // The peer escaped a control character as \u00XX before hashing; the
      // strict canonical form keeps the raw byte, so the ids must differ.
      ++disagreeing;
      EXPECT_NE(ComputeID(*ev), ev->ID) << label;
      EXPECT_FALSE(Valid(*ev)) << label;
      EXPECT_TRUE(ValidSig(*ev)) << label << ": the signature over the peer's id is still good";
    }
  }
  // Both kinds of line must appear, so neither branch goes unchecked.
  EXPECT_GT(agreeing, 0);
  EXPECT_GT(disagreeing, 0);
}

TEST(NostrToolsTest, EventsSignedHereAreValidThere) {
  struct Sent {
    std::string label;
    Event ev;
    bool wantValid;
  };
  std::vector<Sent> sent;
  auto id = NewIdentity();
  ASSERT_TRUE(id.has_value());
  for (size_t i = 0; i < kContents.size(); ++i) {
    Event ev;
    // Each content gets its own creation time, and every fourth (indexes 3, 7 and 11) is kind
    // 10002.
    ev.CreatedAt = 1700000000 + static_cast<int64_t>(i);
    ev.Kind = i % 4 == 3 ? 10002 : 1;
    // The tags include an empty tag and an empty string element, which both sides must hash alike.
    ev.Tags = Tags{{"t", "topic"}, {"e", std::string(64, '0'), "", "root"}, {"quote", kContents[i]}, {}};
    ev.Content = kContents[i];
    ASSERT_TRUE(Sign(ev, *id).has_value());
    sent.push_back({"content " + std::to_string(i), ev, true});
  }
  Event many;
  many.Kind = 1;
  many.CreatedAt = 1;
  many.Tags = Tags{};
  for (int i = 0; i < 200; ++i) many.Tags->push_back({"p", std::to_string(i), "wss://r.example/" + std::to_string(i)});
  // Signs with the private key in hex form rather than the identity.
  ASSERT_TRUE(Sign(many, PrivKeyHex(*id)).has_value());
  sent.push_back({"many tags", many, true});
  // Two that must fail there too, so the peer is seen to check at all.
  Event altered = sent[0].ev;
  altered.Content += "!";
  sent.push_back({"content altered after signing", altered, false});
  Event badSig = sent[1].ev;
  // The changed character stays a hex digit, so the signature is still well formed but wrong.
  badSig.Sig[10] = badSig.Sig[10] == 'a' ? 'b' : 'a';
  sent.push_back({"signature altered", badSig, false});

  std::string input;
  for (const auto& s : sent) input += EncodeEvent(s.ev) + "\n";
  RunResult res = runPeer("verify", input);
  ASSERT_RAN(res);
  std::vector<std::string> ls = lines(res.out);
  // The peer answers each input line with exactly one line, in the same order.
  ASSERT_EQ(ls.size(), sent.size()) << res.out;
  simdjson::dom::parser parser;
  for (size_t i = 0; i < sent.size(); ++i) {
    auto root = base::json::Parse(parser, ls[i]);
    ASSERT_TRUE(root.has_value()) << ls[i];
    std::string_view gotID = root->at_key("id").get_string().value();
    std::string_view hash = root->at_key("hash").get_string().value();
    bool valid = root->at_key("valid").get_bool().value();
    // The peer echoes the id it was sent, even when that id is stale.
    EXPECT_EQ(gotID, sent[i].ev.ID) << sent[i].label;
    EXPECT_EQ(valid, sent[i].wantValid) << sent[i].label;
    EXPECT_EQ(Valid(sent[i].ev), sent[i].wantValid) << sent[i].label;
    // The peer's hash of the fields is our id whenever the fields are ours.
    EXPECT_EQ(hash, ComputeID(sent[i].ev)) << sent[i].label;
  }
}

TEST(NostrToolsTest, ReferencesDecodeThereToWhatWeEncoded) {
  struct Ref {
    std::string id;
    std::vector<std::string> relays;
    std::string author;
    int64_t kind;
    bool authorKept;
  };
  const std::string author = "f9308a019258c31049344f85f89d5229b531c845836f99b08601f113bce036f9";
  const std::string someID = "5c83da77af1dec6d7289834998ad7aafbd9e2191396d75ec3cc27f5a77226f36";
  // authorKept is false for the empty author and the 63-digit one, which Nevent leaves out.
  // 4294967295 is the largest kind that fits in 32 bits, so it must come back unchanged.
  std::vector<Ref> refs = {
      {std::string(64, '0'), {}, "", 1, false},
      {someID, {"wss://relay.example.com"}, author, 1, true},
      {someID, {"wss://a.example", "wss://b.example/path?x=1", ""}, author, 10002, true},
      {someID, {"wss://ü.example"}, author.substr(0, 63), 24242, false},
      {someID, {std::string(200, 'r')}, "", 0, false},
      {someID, {}, author, 4294967295, true},
  };
  std::string input;
  for (const auto& r : refs) {
    auto s = Nevent(r.id, r.relays, r.author, r.kind);
    ASSERT_TRUE(s.has_value()) << s.error().Text();
    input += *s + "\n";
  }
  RunResult res = runPeer("nevent", input);
  ASSERT_RAN(res);
  std::vector<std::string> ls = lines(res.out);
  ASSERT_EQ(ls.size(), refs.size()) << res.out;
  simdjson::dom::parser parser;
  for (size_t i = 0; i < refs.size(); ++i) {
    const Ref& r = refs[i];
    auto root = base::json::Parse(parser, ls[i]);
    ASSERT_TRUE(root.has_value()) << ls[i];
    // An absent "error" key means the peer decoded the reference without complaint.
    ASSERT_TRUE(root->at_key("error").error()) << ls[i];
    EXPECT_EQ(root->at_key("type").get_string().value(), "nevent") << ls[i];
    EXPECT_EQ(root->at_key("id").get_string().value(), r.id) << ls[i];
    std::vector<std::string> relays;
    simdjson::dom::array relayList = root->at_key("relays").get_array().value();
    for (auto e : relayList) relays.emplace_back(e.get_string().value());
    EXPECT_EQ(relays, r.relays) << ls[i];
    auto gotAuthor = root->at_key("author");
    if (r.authorKept) {
      EXPECT_EQ(gotAuthor.get_string().value(), r.author) << ls[i];
    } else {
      // A dropped author must be absent from the peer's answer, not present as an empty string.
      EXPECT_TRUE(gotAuthor.error()) << ls[i];
    }
    EXPECT_EQ(root->at_key("kind").get_int64().value(), r.kind) << ls[i];
  }
}

}  // namespace
}  // namespace quorvel::nostr
