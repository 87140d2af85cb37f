#include "net/address_rule.h"

#include <gtest/gtest.h>

#include "net/dial.h"

namespace quorvel::net {
namespace {

TEST(AddressRuleTest, PublicAddressTable) {
  struct Case {
    const char* address;
    bool public_;
  };
  const Case cases[] = {
      // IPv4
      {"93.184.216.34", true},
      {"1.1.1.1", true},
      {"172.32.0.1", true},
      {"100.128.0.1", true},
      {"192.0.1.255", true},
      {"192.0.3.0", true},
      {"198.17.255.255", true},
      {"198.20.0.0", true},
      {"198.51.99.255", true},
      {"203.0.112.255", true},
      {"223.255.255.255", true},
      {"0.0.0.0", false},
      {"0.1.2.3", false},
      {"10.0.0.1", false},
      {"100.64.0.1", false},
      {"100.127.255.255", false},
      {"127.0.0.1", false},
      {"127.255.0.9", false},
      {"169.254.169.254", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.0.0.8", false},
      {"192.0.2.1", false},        // documentation
      {"192.88.99.1", false},      // former 6to4 relay anycast
      {"192.168.1.1", false},
      {"198.18.0.1", false},       // benchmarking
      {"198.19.255.255", false},   // benchmarking
      {"198.51.100.7", false},     // documentation
      {"203.0.113.200", false},    // documentation
      {"224.0.0.1", false},
      {"239.1.2.3", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      // IPv6, global unicast
      {"2606:4700::1111", true},
      {"2a00:1450:4001::1", true},
      {"2001:200::1", true},       // just past the protocol assignments
      {"2001:db7:ffff::1", true},
      {"2001:db9::1", true},
      {"3ffe::1", true},
      {"3fff:1000::1", true},      // just past the documentation /20
      {"2001:2::1", false},        // benchmarking
      {"2001:10::1", false},       // ORCHID
      {"2001:20::1", false},       // ORCHIDv2
      {"2001:1ff::1", false},      // protocol assignments
      {"2001:db8::1", false},      // documentation
      {"2001:db8:ffff::1", false},
      {"3fff::1", false},          // documentation
      {"3fff:fff::1", false},
      // IPv6 outside global unicast
      {"::", false},
      {"::1", false},
      {"100::1", false},           // discard-only
      {"100::ffff:ffff:ffff:ffff", false},
      {"5f00::1", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"fec0::1", false},
      {"ff02::1", false},
      {"ff0e::1", false},
      // IPv6 forms that carry an IPv4 address, decided by it
      {"::ffff:93.184.216.34", true},   // IPv4-mapped
      {"::ffff:127.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::ffff:198.18.0.1", false},
      {"::93.184.216.34", true},        // IPv4-compatible
      {"::127.0.0.1", false},
      {"::ffff:0:93.184.216.34", true}, // IPv4-translated
      {"::ffff:0:127.0.0.1", false},
      {"::ffff:0:169.254.169.254", false},
      {"::ffff:0:192.0.2.1", false},
      {"64:ff9b::93.184.216.34", true}, // NAT64, well-known prefix
      {"64:ff9b::192.168.0.1", false},
      {"64:ff9b::203.0.113.1", false},
      {"64:ff9b:1::93.184.216.34", false},  // local-use NAT64: the operator's own translator
      {"64:ff9b:1:ffff::a00:1", false},
      {"2002:5db8:d822::", true},       // 6to4 of 93.184.216.34
      {"2002:7f00:1::", false},         // 6to4 of 127.0.0.1
      {"2002:a00:1::1", false},         // 6to4 of 10.0.0.1
      {"2002:c000:201::", false},       // 6to4 of 192.0.2.1
      // Teredo: server 65.54.227.120; client 93.184.216.34 inverted is a247:27dd
      {"2001:0:4136:e378:8000:63bf:a247:27dd", true},
      {"2001:0:4136:e378:8000:63bf:80ff:fffe", false},  // client 127.0.0.1
      {"2001:0:4136:e378:8000:63bf:f5ff:fffe", false},  // client 10.0.0.1
      {"2001:0:7f00:1:8000:63bf:a247:27dd", false},     // server 127.0.0.1
      {"2001:0:c000:201:8000:63bf:a247:27dd", false},   // server 192.0.2.1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PublicAddress(boost::asio::ip::make_address(c.address)), c.public_) << c.address;
  }
}

// The rule is applied to the resolved endpoints: refused ones are left out,
// and when none is left the error names the first address.
TEST(AddressRuleTest, KeepPermittedFiltersResolvedEndpoints) {
  using boost::asio::ip::make_address;
  using tcp = boost::asio::ip::tcp;
  std::vector<tcp::endpoint> mixed = {{make_address("127.0.0.1"), 80}, {make_address("93.184.216.34"), 80},
                                      {make_address("10.1.1.1"), 80}};
  auto all = Endpoints::create(mixed.begin(), mixed.end(), "relay.example", "80");
  auto kept = KeepPermitted(all, PublicAddress);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->begin()->endpoint().address().to_string(), "93.184.216.34");
  EXPECT_EQ(kept->begin()->host_name(), "relay.example");

  auto anyRule = KeepPermitted(all, AddressRule{});
  ASSERT_TRUE(anyRule.has_value());
  EXPECT_EQ(anyRule->size(), 3u);

  std::vector<tcp::endpoint> inside = {{make_address("169.254.169.254"), 80}, {make_address("::1"), 80}};
  auto refused = KeepPermitted(Endpoints::create(inside.begin(), inside.end(), "evil.example", "80"), PublicAddress);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().Text(), "address 169.254.169.254 is not public");
}

}  // namespace
}  // namespace quorvel::net
