/*
 * Checks how the relay pool fills. Seeds always enter, even past the maximum. Kind-10002 relay
 * lists then add their write "r" URLs, but only within a share per list, per author and per host,
 * and only while the pool is under its maximum. ingestLogLine reports what the shares left out.
 */
#include "service/pool/relay_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "service/settings.h"

namespace quorvel::service {
namespace {

// An unsigned relay list with a fixed ID. Ingest still takes URLs from it, which is what these
// tests count on.
nostr::Event relayList(nostr::Tags tags, std::string author = std::string(64, 'a')) {
  nostr::Event ev;
  ev.Kind = 10002;
  ev.ID = std::string(64, '1');
  ev.Pubkey = std::move(author);
  ev.Tags = std::move(tags);
  return ev;
}

// One list, one author or one host cannot fill the pool; honest lists that
// come later still grow it.
TEST(RelayPoolTest, FairShares) {
  std::vector<std::string_view> seeds = {"wss://seed.example.com"};
  auto pool = NewRelayPool(seeds, 1000);

  // 2,000 URLs of one host, told apart by path and port: two enter.
  nostr::Tags oneHost;
  // Each URL has its own port and path, but all share one host. Only the host share of 2 (see the
  // log line test) gets through.
  for (int i = 0; i < 2000; ++i) {
    oneHost.push_back({"r", "wss://chosen.example.net:" + std::to_string(1000 + i % 60000) + "/p" + std::to_string(i)});
  }
  auto o = pool->Ingest(relayList(oneHost, std::string(64, 'a')));
  EXPECT_EQ(o.added, 2);
  EXPECT_EQ(o.overHost, 1998);
  // The seed plus the two chosen URLs.
  EXPECT_EQ(pool->Size(), 3);

  // 2,000 URLs of distinct hosts from another author: the list share.
  nostr::Tags manyHosts;
  for (int i = 0; i < 2000; ++i) manyHosts.push_back({"r", "wss://r" + std::to_string(i) + ".example.org"});
  o = pool->Ingest(relayList(manyHosts, std::string(64, 'b')));
  // A fresh author with distinct hosts meets the list share instead: 20 of 2,000 enter.
  EXPECT_EQ(o.added, 20);
  EXPECT_EQ(o.overList, 1980);
  EXPECT_EQ(pool->Size(), 23);

  // The same author's next list (relay lists are replaced, so a new version
  // comes along): the author's share is spent.
  nostr::Tags more;
  for (int i = 0; i < 5; ++i) more.push_back({"r", "wss://more" + std::to_string(i) + ".example.org"});
  // Author 'b' already spent its 20 on the last list, so all 5 are refused as over the author
  // share.
  o = pool->Ingest(relayList(more, std::string(64, 'b')));
  EXPECT_EQ(o.added, 0);
  EXPECT_EQ(o.overAuthor, 5);

  // An honest list afterwards still grows the pool, except for a host that
  // already has its share (the seed's host has one URL, so one more fits).
  o = pool->Ingest(relayList({{"r", "wss://honest.example.com"},
                              {"r", "wss://seed.example.com/other"},
                              {"r", "wss://SEED.example.com:444"},
                              {"r", "wss://chosen.example.net/again"}},
                             std::string(64, 'c')));
  // honest.example.com and seed.example.com/other enter. The seed's host had one URL of its two,
  // so /other fits. SEED.example.com:444 is counted against that host despite the case and port.
  // chosen.example.net already holds two.
  EXPECT_EQ(o.added, 2);
  EXPECT_EQ(o.overHost, 2);
  EXPECT_EQ(pool->Size(), 25);
  auto urls = pool->URLs();
  EXPECT_NE(std::find(urls.begin(), urls.end(), "wss://honest.example.com"), urls.end());
}

TEST(RelayPoolTest, RefusalsAreLoggedOncePerList) {
  struct Case {
    const char* label;
    IngestOutcome outcome;
    std::string want;
  };
  const Case cases[] = {
      {"nothing left out", {.added = 3}, ""},
      {"only a full pool", {.added = 0, .poolFull = 7}, ""},
      {"every share",
       {.added = 20, .overList = 5, .overHost = 2, .overAuthor = 1},
       "relay list 111111111111 by aaaaaaaaaaaa: added 20, left out 8 (over the list share of 20: 5, the author "
       "share of 20: 1, the host share of 2: 2)"},
  };
  // Nothing is logged when only a full pool refused. The line shortens the ID and author to 12
  // characters, and 8 is 5+2+1.
  for (const auto& c : cases) EXPECT_EQ(ingestLogLine(relayList({}), c.outcome, PoolRules{}), c.want) << c.label;
}

TEST(RelayPoolTest, SeedsAndLimits) {
  // A maximum of 5 still holds every seed, hence the size of 11.
  std::vector<std::string_view> seeds(seedRelays.begin(), seedRelays.end());
  auto small = NewRelayPool(seeds, 5);
  EXPECT_EQ(small->Size(), 11) << "seeds are added regardless of max";
  small->Ingest(relayList({{"r", "wss://one-more.example.com"}}));
  EXPECT_EQ(small->Size(), 11) << "a full pool takes nothing from relay lists";

  std::vector<std::string_view> odd = {" wss://a.example.com/ ", "wss://a.example.com", "ws://localhost", "nope"};
  auto pool = NewRelayPool(odd, 0);
  EXPECT_EQ(pool->URLs(), std::vector<std::string>{"wss://a.example.com"});
  // 55 authors' lists of 20 relays each: the pool stops at 1000.
  for (int author = 0; author < 55; ++author) {
    nostr::Tags many;
    for (int i = 0; i < 20; ++i) {
      many.push_back({"r", "wss://r" + std::to_string(author) + "-" + std::to_string(i) + ".example.com"});
    }
    pool->Ingest(relayList(many, std::to_string(author)));
  }
  EXPECT_EQ(pool->Size(), 1000) << "max 0 means 1000";
}

// A fresh pool per case, one seed, maximum 3. Unmarked or "write" entries enter, "read" entries do
// not, and a case-different URL is kept as a separate entry.
TEST(RelayPoolTest, IngestTable) {
  struct Case {
    const char* label;
    nostr::Event ev;
    std::vector<std::string> want;  // the pool afterwards, seeded with wss://seed.example.com, max 3
  };
  // Valid "r" tags on a kind-1 note are ignored.
  nostr::Event note = relayList({{"r", "wss://x.example.com"}});
  note.Kind = 1;
  nostr::Event noTags;
  noTags.Kind = 10002;
  const Case cases[] = {
      {"write relay", relayList({{"r", "wss://x.example.com/"}}), {"wss://seed.example.com", "wss://x.example.com"}},
      {"marked write", relayList({{"r", "wss://x.example.com", "write"}}),
       {"wss://seed.example.com", "wss://x.example.com"}},
      {"marked read", relayList({{"r", "wss://x.example.com", "read"}}), {"wss://seed.example.com"}},
      {"single element", relayList({{"r"}}), {"wss://seed.example.com"}},
      {"other tag name", relayList({{"relay", "wss://x.example.com"}}), {"wss://seed.example.com"}},
      {"refused URL", relayList({{"r", "ws://127.0.0.1:80"}}), {"wss://seed.example.com"}},
      {"duplicate", relayList({{"r", "wss://seed.example.com"}}), {"wss://seed.example.com"}},
      {"case differs", relayList({{"r", "wss://SEED.example.com"}}), {"wss://SEED.example.com", "wss://seed.example.com"}},
      {"not a relay list", note, {"wss://seed.example.com"}},
      {"no tags", noTags, {"wss://seed.example.com"}},
      {"stops at max", relayList({{"r", "wss://a.example.com"}, {"r", "wss://b.example.com"}, {"r", "wss://c.example.com"}}),
       {"wss://a.example.com", "wss://b.example.com", "wss://seed.example.com"}},
      {"refused entries do not stop the rest",
       relayList({{"r", "wss://a.example.com", "read"}, {"r", "http://x"}, {"r", "wss://b.example.com"}}),
       {"wss://b.example.com", "wss://seed.example.com"}},
  };
  std::vector<std::string_view> seeds = {"wss://seed.example.com"};
  for (const auto& c : cases) {
    auto pool = NewRelayPool(seeds, 3);
    pool->Ingest(c.ev);
    auto got = pool->URLs();
    // Sorted so that each case can be compared as a fixed list, whatever order URLs() gives.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.want) << c.label;
  }
}

}  // namespace
}  // namespace quorvel::service
