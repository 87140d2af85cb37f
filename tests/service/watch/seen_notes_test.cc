#include "service/watch/seen_notes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quorvel::service {
namespace {

// A note id: 64 hex digits made from `n`.
std::string id(uint64_t n) {
  char buf[65];
  std::snprintf(buf, sizeof buf, "%016llx%016llx%016llx%016llx", static_cast<unsigned long long>(n * 0x9e3779b97f4a7c15ULL),
                static_cast<unsigned long long>(n), 0ULL, static_cast<unsigned long long>(~n));
  return buf;
}

TEST(SeenNotesTest, FirstSightingAnywhereAndPerRelay) {
  struct Step {
    uint64_t note;
    size_t relay;
    bool first, newFromRelay;
    size_t firstRelay;
  };
  SeenNotes seen(100);
  const Step steps[] = {
      {1, 0, true, true, 0},    // relay 0 delivers it first
      {1, 0, false, false, 0},  // relay 0 replays it
      {1, 1, false, true, 0},   // relay 1 carries it too: not judged again, still news from relay 1
      {1, 1, false, false, 0},
      {2, 63, true, true, 63},  // the last relay bit
      {2, 5, false, true, 63},
  };
  int i = 0;
  for (const auto& s : steps) {
    auto got = seen.Add(id(s.note), s.relay);
    EXPECT_EQ(got.first, s.first) << "step " << i;
    EXPECT_EQ(got.newFromRelay, s.newFromRelay) << "step " << i;
    EXPECT_EQ(seen.FirstRelay(id(s.note)), s.firstRelay) << "step " << i;
    ++i;
  }
  EXPECT_EQ(seen.FirstRelay(id(3)), std::nullopt);
  // Upper-case hex is the same id.
  std::string upper = id(1);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_FALSE(seen.Add(upper, 0).first);
}

TEST(SeenNotesTest, MalformedIdsAreNeverRemembered) {
  SeenNotes seen(10);
  for (const char* bad : {"", "abc", "zz"}) {
    EXPECT_TRUE(seen.Add(bad, 0).first) << bad;
    EXPECT_TRUE(seen.Add(bad, 0).first) << bad;
  }
  EXPECT_EQ(seen.Size(), 0u);
}

TEST(SeenNotesTest, ForgetsTheOldestAndStaysWithinItsMemory) {
  constexpr size_t kCapacity = 1000;
  SeenNotes seen(kCapacity);
  for (uint64_t n = 0; n < kCapacity; ++n) seen.Add(id(n), 0);
  const size_t full = seen.MemoryBytes();
  // Ten times as many notes again: the oldest go, the memory stays.
  for (uint64_t n = kCapacity; n < 11 * kCapacity; ++n) {
    ASSERT_TRUE(seen.Add(id(n), 1).first) << n;
  }
  EXPECT_EQ(seen.Size(), kCapacity);
  EXPECT_EQ(seen.MemoryBytes(), full);
  EXPECT_EQ(seen.FirstRelay(id(11 * kCapacity - 1)), 1u);  // the newest
  EXPECT_EQ(seen.FirstRelay(id(10 * kCapacity)), 1u);      // the oldest kept
  EXPECT_EQ(seen.FirstRelay(id(10 * kCapacity - 1)), std::nullopt);  // forgotten
  EXPECT_TRUE(seen.Add(id(0), 0).first);                       // so it counts as new again
  // About a hundred bytes per id, whatever the wire form.
  EXPECT_LT(full, kCapacity * 160) << full;
}

}  // namespace
}  // namespace quorvel::service
