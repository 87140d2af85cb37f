/*
 * Tests the nostr relay client against a scripted relay process that each test drives with JSON
 * commands. The areas covered are filter encoding, subscribing and unsubscribing, publishing,
 * which incoming frames are parsed or ignored, the event queue's limit, the message-size and idle
 * limits, how Listen reports a connection's end, dial failures, bounded disconnects and TLS
 * verification. Listen runs as its own task that fills the client's Events, OKs and Notices
 * channels, so tests run inside RunCoro and poll shared state with Eventually. A marker NOTICE
 * sent after a frame shows, when it arrives, that the client has read everything before it.
 */
#include "nostr/client.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>

#include "base/json_write.h"
#include "nostr/client_test_relay.h"
#include "nostr/client_test_util.h"
#include "nostr/identity.h"

namespace quorvel::nostr {
namespace {

using namespace std::chrono_literals;
using testing::Drain;
using testing::Eventually;
using testing::ReceiveWithin;
using testing::RunCoro;
using testing::StartListen;
using testing::TestRelay;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// EncodeFilter output is compared as exact strings, so key order, number formatting and escaping
// are all part of what is tested.
TEST(EncodeFilterTest, Table) {
  struct Case {
    const char* label;
    Filter filter;
    std::string want;
  };
  // This filter sets every field, including values that are easy to drop by mistake: a negative
  // Until, a Limit of 0 and a tag with no values. Each must still appear in the output.
  Filter all;
  all.IDs = {"aa"};
  all.Authors = {"bb", "cc"};
  all.Kinds = {1, 10002};
  all.Since = 5;
  all.Until = -7;
  all.Limit = 0;
  all.Tags["p"] = {"dd"};
  all.Tags["e"] = {};
  Filter quoted;
  quoted.Tags["t"] = {"a\"b\\c\n\x01"};
  // The "#e" key sorts before "kinds" because '#' comes before every lowercase letter in byte
  // order.
  Filter tagAndKinds;
  tagAndKinds.Kinds = {1};
  tagAndKinds.Tags["e"] = {"ff"};
  Filter kinds;
  kinds.Kinds = {1, 10002};
  // The empty filter encodes as "{}"; in the other rows keys follow byte order, so "#" tag keys
  // come first.
  const Case cases[] = {
      {"empty", Filter{}, "{}"},
      {"kinds", kinds, R"({"kinds":[1,10002]})"},
      {"tag first", tagAndKinds, R"({"#e":["ff"],"kinds":[1]})"},
      {"every field in byte order", all,
       R"({"#e":[],"#p":["dd"],"authors":["bb","cc"],"ids":["aa"],"kinds":[1,10002],"limit":0,"since":5,"until":-7})"},
      {"strings escaped", quoted, R"({"#t":["a\"b\\c\n\u0001"]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeFilter(c.filter), c.want) << c.label;
}

// One relay process serves every test of this suite; each test resets it.
class ClientTest : public testing::RelaySuite {
 protected:
  // A client of the suite's relay with Listen running; nothing (and a test
  // failure) when it cannot connect.
  struct Listening {
    // Listen's result is shared so the listen task can keep filling it after connectListening has
    // returned.
    std::shared_ptr<Client> client;
    std::shared_ptr<testing::ListenResult> listen;
  };
  // Connects with the given options and starts Listen under the suite's signal. On failure it
  // records a test failure with the error text and returns nothing, so callers only need to
  // co_return.
  asio::awaitable<std::optional<Listening>> connectListening(ClientOptions options) {
    auto c = co_await Connect(signal_, relay_->URL(), options);
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return std::nullopt;
    }
    auto ex = co_await asio::this_coro::executor;
    co_return Listening{*c, StartListen(ex, *c, signal_)};
  }
  // The single signal that the suite's tests pass to their Connect, Subscribe, Publish and Listen
  // calls.
  base::RunSignal signal_;
};

TEST_F(ClientTest, SubscribeSendsTheRequestAndReceivesVerifiedEvents) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    EXPECT_EQ((*c)->URL, relay_->URL());
    auto listen = StartListen(ex, *c, signal_);
    Filter f;
    f.Kinds = {1, 10002};
    std::vector<Filter> filters = {f};
    std::string subID = "quorvel";
    // Subscribe's success only means the REQ was written, which is why the test then waits until
    // the relay's stats list it.
    auto sub = co_await (*c)->Subscribe(signal_, subID, filters);
    EXPECT_TRUE(sub.has_value());
    bool subscribed = co_await Eventually(
        [&] { return !TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs").empty(); });
    EXPECT_TRUE(subscribed);
    // The REQ frame carries the subscription id and the encoded filter exactly as EncodeFilter
    // writes them.
    EXPECT_EQ(TestRelay::Strings(relay_->Command(R"({"op":"stats"})"), "reqs"),
              std::vector<std::string>{R"(["REQ","quorvel",{"kinds":[1,10002]}])"});

    // The relay makes three notes and answers with their ids in order; the client must deliver
    // them in that same order, with contents numbered from 0.
    auto ids = TestRelay::Strings(relay_->Command(R"({"op":"notes","count":3,"content":"hello relay"})"), "ids");
    EXPECT_EQ(ids.size(), 3u);
    for (size_t i = 0; i < ids.size(); ++i) {
      auto ev = co_await ReceiveWithin((*c)->Events, 10s);
      if (!ev) {
        ADD_FAILURE() << "event " << i << " never arrived";
        break;
      }
      EXPECT_EQ((*ev)->ID, ids[i]);
      EXPECT_EQ((*ev)->Content, "hello relay #" + std::to_string(i));
      EXPECT_EQ((*ev)->Kind, 1);
    }
    // Disconnect must end Listen, and the relay must record close code 1000, a normal closure.
    co_await (*c)->Disconnect();
    EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }));
    EXPECT_TRUE(co_await Eventually([&] {
      return TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "closeCodes").find("1000") != std::string::npos;
    })) << "the relay saw no normal closure";
    co_await (*c)->Disconnect();  // a second close is harmless
  });
  EXPECT_TRUE(done);
}

// Paging through stored events opens one subscription per page and closes
// each when its stored events have arrived: the relay stops pushing for it,
// and the client no longer counts its end or its closure.
TEST_F(ClientTest, UnsubscribeClosesTheSubscriptionOnTheRelay) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto l = co_await connectListening({});
    if (!l) co_return;
    auto& c = l->client;
    Filter notes;
    notes.Kinds = {1};
    std::vector<Filter> filters = {notes};
    std::string page = "page-1";
    EXPECT_TRUE((co_await c->Subscribe(signal_, page, filters)).has_value());
    // EndOfStoredEvents turns true once the relay's EOSE for that id has arrived.
    EXPECT_TRUE(co_await Eventually([&] { return c->EndOfStoredEvents(page); }));
    EXPECT_TRUE((co_await c->Unsubscribe(signal_, page)).has_value());
    // Unsubscribe forgets the id at once, so its earlier EOSE no longer reads as true.
    EXPECT_FALSE(c->EndOfStoredEvents(page));
    // The relay handles messages in order: once a later subscription has
    // ended its stored events, the CLOSE has been taken.
    Filter reactions;
    reactions.Kinds = {7};
    std::vector<Filter> later = {reactions};
    std::string probe = "page-2";
    EXPECT_TRUE((co_await c->Subscribe(signal_, probe, later)).has_value());
    EXPECT_TRUE(co_await Eventually([&] { return c->EndOfStoredEvents(probe); }));
    // With page-1 closed, neither the two new notes nor the late CLOSED for page-1 may reach
    // Events or end Listen. page-2 asks only for kind 7, which the kind-1 notes do not match.
    relay_->Command(R"({"op":"notes","count":2,"content":"after the close"})");
    relay_->Command(R"({"op":"raw","frame":"[\"CLOSED\",\"page-1\",\"late\"]"})");
    // The pass condition is half a second with nothing arriving.
    auto ev = co_await ReceiveWithin(c->Events, 500ms);
    EXPECT_FALSE(ev.has_value()) << "a closed subscription still delivered";
    EXPECT_FALSE(l->listen->ended) << "a CLOSED for a closed subscription ended Listen";
    co_await c->Disconnect();
  });
  EXPECT_TRUE(done);
}

// A publishing connection subscribes to nothing: events pushed at it are
// dropped unread, while the other messages still arrive.
TEST_F(ClientTest, IgnoreEventsDropsEventsButKeepsNotices) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    ClientOptions opt;
    // ignoreEvents makes the client drop EVENT frames before they reach the Events queue.
    opt.ignoreEvents = true;
    auto c = co_await Connect(signal_, relay_->URL(), opt);
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    StartListen(ex, *c, signal_);
    // The relay signs two events and returns them as a JSON array in the "events" field, which the
    // next command pushes to the client unasked.
    std::string signed_ = relay_->Command(R"({"op":"sign","count":2,"content":"unasked for"})");
    relay_->Command(R"({"op":"rawEvents","events":)" + TestRelay::Field(signed_, "events") + "}");
    // The notice arrives only after the events sent ahead of it have been read. An empty Events
    // queue afterwards therefore means they were dropped, not that they are still unread.
    relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"after the events\"]"})");
    auto n = co_await ReceiveWithin((*c)->Notices, 10s);
    EXPECT_EQ(n.value_or(""), "after the events");
    EXPECT_TRUE(Drain((*c)->Events).empty()) << "an event reached the queue of a publishing connection";
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

TEST_F(ClientTest, PublishGetsTheRelaysAnswers) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    StartListen(ex, *c, signal_);
    // A fresh key pair signs the event, so the relay checks a real signature.
    auto id = NewIdentity();
    if (!id) {
      ADD_FAILURE() << id.error().Text();
      co_return;
    }
    Event ev;
    ev.CreatedAt = 1700000000;
    ev.Kind = 1;
    ev.Tags = Tags{{"t", "quorvel"}};
    // Quotes, angle brackets and an ampersand in the content test that publishing encodes them in
    // a way that still lets the relay's id and signature check pass.
    ev.Content = "a published note with \"quotes\" and <html> & such";
    EXPECT_TRUE(Sign(ev, PrivKeyHex(*id)).has_value());
    EXPECT_TRUE((co_await (*c)->Publish(signal_, ev)).has_value());
    auto ok = co_await ReceiveWithin((*c)->OKs, 10s);
    if (!ok) {
      ADD_FAILURE() << "no OK for a good event";
      co_return;
    }
    // The OK is matched to the event by id; Accepted carries the relay's verdict and Message its
    // reason.
    EXPECT_EQ(ok->EventID, ev.ID);
    EXPECT_TRUE(ok->Accepted) << ok->Message;

    // The copy keeps ev's signature, which no longer matches once the content has changed.
    Event bad = ev;
    bad.Content += " (changed)";
    bad.ID = ComputeID(bad);  // a fresh id, so the relay's duplicate check does not answer first
    EXPECT_TRUE((co_await (*c)->Publish(signal_, bad)).has_value());
    ok = co_await ReceiveWithin((*c)->OKs, 10s);
    if (!ok) {
      ADD_FAILURE() << "no OK for a badly signed event";
      co_return;
    }
    EXPECT_EQ(ok->EventID, bad.ID);
    EXPECT_FALSE(ok->Accepted);
    // The expected message is the relay's exact rejection text.
    EXPECT_EQ(ok->Message, "invalid: signature is wrong");
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

// Each frame is followed by a marker notice; what arrived before the marker is
// what the frame produced.
TEST_F(ClientTest, MalformedAndOtherMessagesAreIgnored) {
  // The relay signs one event before the client connects; its "events" field is a one-element JSON
  // array whose object gets spliced into an EVENT frame.
  auto signed1 = relay_->Command(R"({"op":"sign","content":"the one good event"})");
  std::string ev = TestRelay::Field(signed1, "events");
  ASSERT_GT(ev.size(), 2u);
  ev = ev.substr(1, ev.size() - 2);  // the single event object
  struct Case {
    const char* label;
    std::string frame;
    int events, oks, notices;
    // The fields expected of the single OK a row produces; rows with no OK leave it at its
    // default.
    OKResponse ok{};
  };
  // The rows pin down the client's parsing rules. A message needs its exact length and an
  // upper-case type string. An OK whose flag is not a boolean is still delivered, with Accepted
  // false. One whose id and message do not decode is delivered with empty strings. EOSE, AUTH and
  // a CLOSED for an id never subscribed show nothing. An EVENT counts whatever its subscription id
  // is.
  const Case cases[] = {
      {"EVENT with two elements", R"(["EVENT","sub"])", 0, 0, 0},
      {"OK with three elements", R"(["OK","id",true])", 0, 0, 0},
      {"OK whose flag is no boolean", R"(["OK","id","yes","msg"])", 0, 1, 0, {"id", false, "msg"}},
      {"OK whose fields do not decode", R"(["OK",1,true,2])", 0, 1, 0, {"", true, ""}},
      {"OK in lower case", R"(["ok","id",true,""])", 0, 0, 0},
      {"an object", R"({"EVENT":["x",1]})", 0, 0, 0},
      {"not JSON", "this is \x01 garbage", 0, 0, 0},
      {"empty array", "[]", 0, 0, 0},
      {"type not a string", R"([1,"x","y"])", 0, 0, 0},
      {"NOTICE alone", R"(["NOTICE"])", 0, 0, 0},
      {"NOTICE not a string", R"(["NOTICE",5])", 0, 0, 0},
      {"NOTICE", R"(["NOTICE","hello"])", 0, 0, 1},
      {"EOSE", R"(["EOSE","quorvel"])", 0, 0, 0},
      {"CLOSED", R"(["CLOSED","quorvel","blocked"])", 0, 0, 0},
      {"AUTH", R"(["AUTH","challenge"])", 0, 0, 0},
      {"EVENT that does not decode", R"(["EVENT","s",{"id":1}])", 0, 0, 0},
      {"EVENT with a fractional kind", R"(["EVENT","s",{"kind":1.5}])", 0, 0, 0},
      {"EVENT under any subscription id", R"(["EVENT",42,)" + ev + "]", 1, 0, 0},
  };
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    ClientOptions defaults;  // g++ 12 mishandles temporaries inside a co_await expression
    auto conn = co_await connectListening(defaults);
    if (!conn) co_return;
    auto c = &conn->client;
    auto listen = conn->listen;
    int i = 0;
    // For each row the frame is sent raw, followed by a numbered marker NOTICE. Notices are
    // collected up to the marker and the other queues are then drained, so the counts cover
    // exactly that frame.
    for (const auto& tc : cases) {
      std::string marker = "marker-" + std::to_string(i++);
      std::string cmd = R"({"op":"raw","frame":)";
      // The frame is written as a JSON string so it can sit inside the relay command whatever
      // bytes it holds.
      base::AppendWireJsonString(cmd, tc.frame);
      relay_->Command(cmd + "}");
      relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\")" + marker + R"(\"]"})");
      std::vector<std::string> notices;
      for (;;) {
        auto n = co_await ReceiveWithin((*c)->Notices, 10s);
        // Ten seconds without the marker ends collection, and the counts then fail.
        if (!n) break;
        if (*n == marker) break;
        notices.push_back(*n);
      }
      auto events = Drain((*c)->Events);
      auto oks = Drain((*c)->OKs);
      EXPECT_EQ(static_cast<int>(events.size()), tc.events) << tc.label;
      EXPECT_EQ(static_cast<int>(oks.size()), tc.oks) << tc.label;
      EXPECT_EQ(static_cast<int>(notices.size()), tc.notices) << tc.label;
      if (!oks.empty()) {
        EXPECT_EQ(oks[0].EventID, tc.ok.EventID) << tc.label;
        EXPECT_EQ(oks[0].Accepted, tc.ok.Accepted) << tc.label;
        EXPECT_EQ(oks[0].Message, tc.ok.Message) << tc.label;
      }
    }
    // No frame in the table may stop Listen.
    EXPECT_FALSE(listen->ended) << "reading stopped: " << listen->error;
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

TEST_F(ClientTest, EventAlteredAfterSigningNeverArrives) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    StartListen(ex, *c, signal_);
    // The relay pushes an event altered after signing and reports its id. Field returns that id as
    // raw JSON with its quotes, hence the quotes added in the comparison below.
    auto tampered = TestRelay::Field(relay_->Command(R"({"op":"tampered"})"), "id");
    std::string good = TestRelay::Field(relay_->Command(R"({"op":"sign","content":"untouched"})"), "events");
    // The good event is pushed after the tampered one, so the good one arriving first and alone
    // shows the tampered one was read and dropped.
    relay_->Command(R"({"op":"rawEvents","events":)" + good + "}");
    auto ev = co_await ReceiveWithin((*c)->Events, 10s);
    if (!ev) {
      ADD_FAILURE() << "the good event never arrived";
      co_return;
    }
    EXPECT_EQ((*ev)->Content, "untouched");
    EXPECT_NE("\"" + (*ev)->ID + "\"", tampered);
    // Nothing else is queued behind the good event either.
    EXPECT_TRUE(Drain((*c)->Events).empty());
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

TEST_F(ClientTest, FullEventQueueDropsAndReadingGoesOn) {
  // The 300 signed events are made before connecting, so one command pushes the whole flood while
  // Listen is reading.
  std::string events = TestRelay::Field(relay_->Command(R"({"op":"sign","count":300,"content":"flood"})"), "events");
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    auto listen = StartListen(ex, *c, signal_);
    relay_->Command(R"({"op":"rawEvents","events":)" + events + "}");
    relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"after the flood\"]"})");
    auto n = co_await ReceiveWithin((*c)->Notices, 20s);
    // The notice behind the flood arriving proves that reading went on after Events filled up.
    EXPECT_EQ(n.value_or(""), "after the flood") << "reading stopped after the queue filled";
    auto got = Drain((*c)->Events);
    // The queue holds exactly kEventsCapacity events, and they are the first ones in order; later
    // events are dropped rather than displacing earlier ones.
    EXPECT_EQ(got.size(), kEventsCapacity);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i]->Content, "flood #" + std::to_string(i));
    }
    EXPECT_FALSE(listen->ended);
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

TEST_F(ClientTest, MessageLimitIsOneMebibyte) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    auto listen = StartListen(ex, *c, signal_);
    // The relay sends a NOTICE frame of exactly 1048576 bytes in total, so the text the client
    // delivers is 1048576 − 13 = 1048563 bytes, 13 being the length of ["NOTICE",""].
    relay_->Command(R"({"op":"notice","size":1048576})");
    auto n = co_await ReceiveWithin((*c)->Notices, 20s);
    EXPECT_EQ(n.value_or("").size(), 1048576u - std::string(R"(["NOTICE",""])").size());
    EXPECT_FALSE(listen->ended);
    // One byte over the limit must end Listen with an error, and the relay must see close status
    // 1009, message too big.
    relay_->Command(R"({"op":"notice","size":1048577})");
    EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }, 20s));
    EXPECT_FALSE(listen->error.empty());
    EXPECT_TRUE(co_await Eventually([&] {
      return TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "closeCodes").find("1009") != std::string::npos;
    })) << "the relay did not see status 1009";
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

// A "CLOSED" for one of the client's subscriptions ends reading like a lost
// connection (the relay will send nothing more for it); one for another id
// is ignored.
TEST_F(ClientTest, ClosedSubscriptionEndsListen) {
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    ClientOptions defaults;  // g++ 12 mishandles temporaries inside a co_await expression
    auto conn = co_await connectListening(defaults);
    if (!conn) co_return;
    auto c = &conn->client;
    auto listen = conn->listen;
    // In this mode the relay answers a subscription with its own CLOSED, whose reason appears in
    // the error expected below.
    relay_->Command(R"({"op":"mode","closed":true})");
    // A CLOSED for "quorvel" before the client has subscribed under that id is ignored: the notice
    // behind it arrives and Listen keeps running.
    relay_->Command(R"({"op":"raw","frame":"[\"CLOSED\",\"quorvel\",\"before it was asked for\"]"})");
    relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"still here\"]"})");
    auto n = co_await ReceiveWithin((*c)->Notices, 10s);
    EXPECT_EQ(n.value_or(""), "still here");
    EXPECT_FALSE(listen->ended) << listen->error;

    Filter f;
    f.Kinds = {1};
    std::vector<Filter> filters = {f};
    std::string subID = "quorvel";
    auto sub = co_await (*c)->Subscribe(signal_, subID, filters);
    EXPECT_TRUE(sub.has_value());
    // The CLOSED for "other" is ignored. Listen ends on the relay's own CLOSED for quorvel, and
    // the error names the subscription and the relay's reason.
    relay_->Command(R"({"op":"raw","frame":"[\"CLOSED\",\"other\",\"not ours\"]"})");
    EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }));
    EXPECT_EQ(listen->error, "subscription quorvel closed by relay: blocked: not today");
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

// A text frame that is not UTF-8 costs at most itself: the messages behind it
// still arrive on the same connection.
TEST_F(ClientTest, InvalidUTF8TextFrameIsIgnored) {
  struct Case {
    const char* label;
    std::string hex;  // of the frame's payload
  };
  // Each byte becomes two lowercase hex digits, high half first, so raw bytes can travel inside
  // the JSON command.
  auto hexOf = [](std::string_view s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  // Each payload breaks UTF-8 in its own way. The truncated one also cuts the JSON short, and the
  // last is a single byte that is not JSON at all.
  const Case cases[] = {
      {"lone continuation byte", hexOf("[\"NOTICE\",\"a\x80z\"]")},
      {"truncated sequence at the end", hexOf("[\"NOTICE\",\"\xe2\x82") },
      {"overlong slash", hexOf("[\"NOTICE\",\"\xc0\xaf\"]")},
      {"surrogate", hexOf("[\"NOTICE\",\"\xed\xa0\x80\"]")},
      {"byte 0xff", hexOf("\xff")},
  };
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    ClientOptions defaults;  // g++ 12 mishandles temporaries inside a co_await expression
    auto conn = co_await connectListening(defaults);
    if (!conn) co_return;
    auto c = &conn->client;
    auto listen = conn->listen;
    int i = 0;
    for (const auto& tc : cases) {
      relay_->Command(R"({"op":"rawBytes","hex":")" + tc.hex + R"("})");
      std::string marker = "after " + std::to_string(i++);
      relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\")" + marker + R"(\"]"})");
      // The bad frame gives nothing or its text with the bad bytes replaced
      // (the decoder's rule for strings); either way the marker follows.
      std::vector<std::string> got;
      for (;;) {
        auto n = co_await ReceiveWithin((*c)->Notices, 10s);
        if (!n || *n == marker) {
          EXPECT_TRUE(n.has_value()) << tc.label << ": the marker never arrived";
          break;
        }
        got.push_back(*n);
      }
      // At most one notice may come out of the bad frame itself.
      EXPECT_LE(got.size(), 1u) << tc.label;
      EXPECT_FALSE(listen->ended) << tc.label << ": " << listen->error;
      // Once Listen has ended, later cases could only time out, so the loop stops.
      if (listen->ended) break;
    }
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
  // The relay must never have seen close code 1007, invalid payload data: bad UTF-8 does not make
  // the client close the connection.
  EXPECT_EQ(TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "closeCodes").find("1007"), std::string::npos);
}

// A relay that stops sending, between messages or inside one, is pinged and
// then dropped; a quiet relay that answers pings is kept.
TEST_F(ClientTest, SilentRelayIsDroppedQuietOneKept) {
  // The idle limit is cut to 400 ms so that the quiet and frozen phases take about a second each.
  ClientOptions quick;
  quick.idleTimeout = 400ms;
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto conn = co_await connectListening(quick);
    if (!conn) co_return;
    auto c = &conn->client;
    auto listen = conn->listen;
    auto ex = co_await asio::this_coro::executor;
    // Three idle limits of quiet: the pings are answered.
    asio::steady_timer quiet(ex, 1200ms);
    // as_tuple hands back the timer's error code instead of throwing it.
    co_await quiet.async_wait(asio::as_tuple(asio::use_awaitable));
    EXPECT_FALSE(listen->ended) << listen->error;
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);

  const std::pair<const char*, bool> cases[] = {{"between messages", false}, {"inside a frame", true}};
  for (auto [label, partial] : cases) {
    // The relay is reset between runs so that one run's frozen state does not carry into the next
    // connection.
    ASSERT_NE(relay_->Command(R"({"op":"reset"})"), "");
    done = RunCoro([&]() -> asio::awaitable<void> {
      auto conn = co_await connectListening(quick);
      if (!conn) co_return;
      auto c = &conn->client;
      auto listen = conn->listen;
      // With partial true the relay stops in the middle of a frame; with false it stops between
      // frames.
      relay_->Command(std::string(R"({"op":"freeze","partial":)") + (partial ? "true" : "false") + "}");
      EXPECT_TRUE(co_await Eventually([&] { return listen->ended; })) << label;
      // Both kinds of freeze give the same error, whose text embeds the configured limit.
      EXPECT_EQ(listen->error, "no complete message for 400ms") << label;
      co_await (*c)->Disconnect();
    });
    EXPECT_TRUE(done) << label;
  }
}

// A relay that sends a byte now and then but never a whole message is not
// alive: bytes keep the stream's own idle limit at bay, complete messages
// (or answers to pings) are what counts.
TEST_F(ClientTest, TricklingRelayIsDropped) {
  ClientOptions quick;
  quick.idleTimeout = 400ms;
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto conn = co_await connectListening(quick);
    if (!conn) co_return;
    auto c = &conn->client;
    auto listen = conn->listen;
    // A byte every 40 ms arrives ten times within each 400 ms limit, yet never completes a
    // message.
    relay_->Command(R"({"op":"trickle","interval":40})");
    EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }, 5s));
    EXPECT_EQ(listen->error, "no complete message for 400ms");
    co_await (*c)->Disconnect();
  });
  EXPECT_TRUE(done);
}

// A client released while a read is in flight: a read that had already
// completed is resumed after the release, and must not reach the freed
// queues (AddressSanitizer reports it when it does).
TEST_F(ClientTest, ListenNeverOutlivesItsClient) {
  // The result lives outside the coroutine so the final check can run after RunCoro returns.
  auto listen = std::make_shared<testing::ListenResult>();
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    auto c = co_await Connect(signal_, relay_->URL());
    if (!c) {
      ADD_FAILURE() << c.error().Text();
      co_return;
    }
    std::shared_ptr<Client> client = *c;
    Client* raw = client.get();  // the listen task does not own the client
    // The task holds only the raw pointer, so resetting both shared pointers below drops the
    // test's ownership while Listen is still running.
    asio::co_spawn(
        ex,
        [raw, listen, this]() -> asio::awaitable<void> {
          auto err = co_await raw->Listen(signal_);
          listen->error = err.Text();
          listen->ended = true;
        },
        asio::detached);
    // Two messages wait in the socket before the first is read, so the second
    // read completes from the buffer right after the first is handed over.
    relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"one\"]"})");
    relay_->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"two\"]"})");
    // A blocking sleep rather than a timer, so both frames are already in the socket before the
    // first read is handled.
    std::this_thread::sleep_for(300ms);
    auto n = co_await client->Notices.async_receive(asio::as_tuple(asio::use_awaitable));
    EXPECT_EQ(std::get<1>(n), "one");
    // Both the copy and the result's own pointer are reset; Listen must then end with "use of
    // released client" rather than touch the queues.
    client.reset();
    c->reset();
    EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }));
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(listen->error, "use of released client");
}

TEST_F(ClientTest, ListenReportsHowTheConnectionEnded) {
  struct Case {
    const char* label;
    std::string command;  // "" = the signal fires
    std::string wantPrefix;
  };
  // An empty wantPrefix accepts any non-empty error, as for the dropped connection. In the first
  // row the reason's newline must come through verbatim.
  const Case cases[] = {
      {"closed with a status", R"({"op":"close","code":4000,"reason":"bye\nnow"})", "websocket: close 4000 bye\nnow"},
      {"closed without a reason", R"({"op":"close","code":1001})", "websocket: close 1001"},
      {"dropped", R"({"op":"drop"})", ""},
      {"signal fired", "", base::kCanceledText},
  };
  for (const auto& tc : cases) {
    // Each case gets its own signal because the last case fires it, and a fired signal keeps
    // refusing later calls.
    base::RunSignal signal;
    bool done = RunCoro([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      auto c = co_await Connect(signal, relay_->URL());
      if (!c) {
        ADD_FAILURE() << tc.label << ": " << c.error().Text();
        co_return;
      }
      auto listen = StartListen(ex, *c, signal);
      // Waiting until the relay counts one client makes sure the connection is fully set up before
      // it is ended.
      EXPECT_TRUE(co_await Eventually(
          [&] { return TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "clients") == "1"; }))
          << tc.label;
      if (tc.command.empty()) signal.Fire();
      else relay_->Command(tc.command);
      EXPECT_TRUE(co_await Eventually([&] { return listen->ended; })) << tc.label;
      EXPECT_FALSE(listen->error.empty()) << tc.label;
      EXPECT_EQ(listen->error.substr(0, tc.wantPrefix.size()), tc.wantPrefix) << tc.label;
      co_await (*c)->Disconnect();
      // The relay's count falling back to zero shows that Disconnect released the connection on
      // the relay's side in every case, including after the signal fired.
      EXPECT_TRUE(co_await Eventually(
          [&] { return TestRelay::Field(relay_->Command(R"({"op":"stats"})"), "clients") == "0"; }))
          << tc.label;
    });
    EXPECT_TRUE(done) << tc.label;
  }
}

// A TCP listener on loopback that accepts and then never says a word.
struct MuteListener {
  // Port 0 lets the system pick a free port. A single accept is posted and its socket kept open,
  // so the client's connection stays up but never hears a byte.
  explicit MuteListener(asio::any_io_executor ex) : acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    acceptor.async_accept([this](boost::system::error_code ec, tcp::socket s) {
      if (!ec) accepted.push_back(std::move(s));
    });
  }
  std::string URL(const char* scheme = "ws") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  }
  tcp::acceptor acceptor;
  std::vector<tcp::socket> accepted;
};

TEST(ConnectTest, FailuresNameTheURLAndTheCause) {
  base::RunSignal signal;
  bool done = RunCoro([&]() -> asio::awaitable<void> {
    auto ex = co_await asio::this_coro::executor;
    // A port that was just free: the connection is refused.
    uint16_t freePort;
    {
      tcp::acceptor a(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      freePort = a.local_endpoint().port();
    }
    MuteListener mute(ex);
    ClientOptions quick;
    // A 200 ms handshake limit keeps the silent-peer cases short; for wss it is the TLS handshake
    // that stalls.
    quick.handshakeTimeout = 200ms;
    struct Case {
      const char* label;
      std::string url;
      std::string wantCause;
    };
    const std::string refused = "ws://127.0.0.1:" + std::to_string(freePort);
    // Malformed URLs fail before any dialing, yet they still report in the "dial <url>: <cause>"
    // form.
    const Case cases[] = {
        {"not a websocket URL", "http://127.0.0.1:1", "malformed ws or wss URL"},
        {"no host", "ws://:80/", "malformed ws or wss URL"},
        {"refused", refused, "Connection refused"},
        {"silent peer, plain", mute.URL("ws"), base::kDeadlineText},
        {"silent peer, TLS", mute.URL("wss"), base::kDeadlineText},
    };
    for (const auto& tc : cases) {
      auto c = co_await Connect(signal, tc.url, quick);
      if (c) {
        ADD_FAILURE() << tc.label << ": connected";
        continue;
      }
      // Every error reads "dial ", then the URL, then ": ", then the cause.
      EXPECT_EQ(c.error().Text(), "dial " + tc.url + ": " + tc.wantCause) << tc.label;
    }
  });
  EXPECT_TRUE(done);
}

TEST(ConnectTest, SignalEndsAStalledHandshakeAtOnce) {
  base::RunSignal signal;
  bool done = RunCoro(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        MuteListener mute(ex);
        asio::steady_timer fire(ex, 100ms);
        fire.async_wait([&](boost::system::error_code) { signal.Fire(); });
        auto c = co_await Connect(signal, mute.URL());  // the default 30-second limit
        // The signal firing at 100 ms must end the dial with the cancel text, long before the
        // 30-second limit and within RunCoro's five seconds.
        EXPECT_FALSE(c.has_value());
        if (!c) {
          EXPECT_EQ(c.error().Text(), "dial " + mute.URL() + ": " + base::kCanceledText);
        }
        // A second Connect under the already fired signal must fail as well.
        auto again = co_await Connect(signal, mute.URL());
        EXPECT_FALSE(again.has_value()) << "connected after the signal fired";
      },
      5s);
  EXPECT_TRUE(done);
}

// A peer that completes the opening handshake and then reads nothing, so it
// never answers a close.
TEST(DisconnectTest, BoundedAgainstAPeerThatNeverAnswers) {
  base::RunSignal signal;
  bool done = RunCoro(
      [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        tcp::acceptor acceptor(ex, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        // The handlers hold copies of the pointer, so the peer lives on after the accept. It
        // completes the handshake and posts no read, so the client's close frame is never
        // answered.
        auto peer = std::make_shared<beast::websocket::stream<beast::tcp_stream>>(ex);
        acceptor.async_accept(beast::get_lowest_layer(*peer).socket(), [peer](boost::system::error_code ec) {
          if (!ec) peer->async_accept([peer](boost::system::error_code) {});
        });
        ClientOptions opt;
        // closeTimeout bounds how long Disconnect waits for the peer's answer to its close; the
        // check below allows up to three seconds.
        opt.closeTimeout = 200ms;
        auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
        auto c = co_await Connect(signal, url, opt);
        if (!c) {
          ADD_FAILURE() << c.error().Text();
          co_return;
        }
        auto listen = StartListen(ex, *c, signal);
        auto start = std::chrono::steady_clock::now();
        co_await (*c)->Disconnect();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_TRUE(co_await Eventually([&] { return listen->ended; }));
        Event late;
        // A default Event is enough: the write must be refused whatever it holds.
        auto wrote = co_await (*c)->Publish(signal, late);
        EXPECT_FALSE(wrote.has_value()) << "wrote after Disconnect";
      },
      10s);
  EXPECT_TRUE(done);
}

// TLS against the test relay with a certificate made for this run.
class TlsTest : public ::testing::Test {
 protected:
  // Runs openssl to make a self-signed P-256 certificate valid for one day, with its subject and
  // subjectAltName set to san, typed IP or DNS. It writes name.key and name.pem into dir and
  // returns the PEM text, or "" when openssl fails.
  static std::string MakeCert(const std::string& dir, const std::string& name, const std::string& san,
                              const std::string& sanType = "IP") {
    std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=" +
                      san + " -addext subjectAltName=" + sanType + ":" + san + " -keyout " + dir + "/" + name + ".key -out " +
                      dir + "/" + name + ".pem 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return "";
    std::ifstream in(dir + "/" + name + ".pem");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// The certificate chain is checked against the trusted authorities and the
// certificate's names against the URL's host: an address, or a host name that
// is looked up and also sent by SNI.
TEST_F(TlsTest, VerifiesChainAndName) {
  struct Case {
    const char* label;
    std::string sanType, host, otherName;
    // The SNI names the relay saw. An IP address is not sent by SNI, so the list is empty for the
    // address case.
    std::vector<std::string> wantServerNames;
  };
  // otherName differs from host, so the other relay's certificate is trusted but made for the
  // wrong name.
  const Case cases[] = {
      {"address", "IP", "127.0.0.1", "127.0.0.2", {}},
      {"host name", "DNS", "localhost", "relay.example.org", {"localhost"}},
  };
  for (const auto& tc : cases) {
    char tmpl[] = "/tmp/quorvel-tls-XXXXXX";
    // mkdtemp replaces the X's in place and creates the directory.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    std::string good = MakeCert(dir, "good", tc.host, tc.sanType);
    std::string other = MakeCert(dir, "other", tc.otherName, tc.sanType);
    ASSERT_FALSE(good.empty());
    ASSERT_FALSE(other.empty());
    auto goodRelay = TestRelay::Start({.certFile = dir + "/good.pem", .keyFile = dir + "/good.key"});
    auto otherRelay = TestRelay::Start({.certFile = dir + "/other.pem", .keyFile = dir + "/other.key"});
    ASSERT_NE(goodRelay, nullptr);
    ASSERT_NE(otherRelay, nullptr);
    // Each test context trusts one authority besides the system's.
    auto goodCtx = net::NewClientTlsContext(good);
    auto otherCtx = net::NewClientTlsContext(other);
    ASSERT_TRUE(goodCtx.has_value());
    ASSERT_TRUE(otherCtx.has_value());
    // Both URLs use the same host; only the port picks the relay.
    const std::string goodURL = "wss://" + tc.host + ":" + std::to_string(goodRelay->Port());
    const std::string otherURL = "wss://" + tc.host + ":" + std::to_string(otherRelay->Port());
    base::RunSignal signal;
    bool done = RunCoro([&]() -> asio::awaitable<void> {
      auto ex = co_await asio::this_coro::executor;
      ClientOptions trusting;
      trusting.tls = *goodCtx;
      auto c = co_await Connect(signal, goodURL, trusting);
      if (!c) {
        ADD_FAILURE() << tc.label << ": " << c.error().Text();
        co_return;
      }
      StartListen(ex, *c, signal);
      goodRelay->Command(R"({"op":"raw","frame":"[\"NOTICE\",\"over tls\"]"})");
      auto n = co_await ReceiveWithin((*c)->Notices, 10s);
      EXPECT_EQ(n.value_or(""), "over tls") << tc.label;
      EXPECT_EQ(TestRelay::Strings(goodRelay->Command(R"({"op":"stats"})"), "serverNames"), tc.wantServerNames)
          << tc.label;
      co_await (*c)->Disconnect();

      // Without the test authority the self-signed certificate must fail verification.
      auto untrusted = co_await Connect(signal, goodURL);
      EXPECT_FALSE(untrusted.has_value()) << tc.label << ": a certificate outside the trust store was accepted";

      // Trusted, but made for another name.
      ClientOptions trustOther;
      trustOther.tls = *otherCtx;
      auto wrongName = co_await Connect(signal, otherURL, trustOther);
      EXPECT_FALSE(wrongName.has_value()) << tc.label << ": a certificate for " << tc.otherName << " was accepted";
      if (!wrongName) {
        // rfind from position 0 checks that the error starts with the dial prefix.
        EXPECT_EQ(wrongName.error().Text().rfind("dial " + otherURL + ": ", 0), 0u) << tc.label;
      }
    });
    EXPECT_TRUE(done) << tc.label;
    // Removes the keys and certificates made for this case.
    std::system(("rm -rf " + dir).c_str());
  }
}

}  // namespace
}  // namespace quorvel::nostr
