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
      {"93.184.216.34", true},     {"1.1.1.1", true},           {"172.32.0.1", true},
      {"100.128.0.1", true},       {"0.0.0.0", false},          {"0.1.2.3", false},
      {"10.0.0.1", false},         {"100.64.0.1", false},       {"100.127.255.255", false},
      {"127.0.0.1", false},        {"127.255.0.9", false},      {"169.254.169.254", false},
      {"172.16.0.1", false},       {"172.31.255.255", false},   {"192.0.0.8", false},
      {"192.168.1.1", false},      {"224.0.0.1", false},        {"239.1.2.3", false},
      {"240.0.0.1", false},        {"255.255.255.255", false},  {"2001:db8::1", true},
      {"2606:4700::1111", true},   {"::ffff:93.184.216.34", true}, {"::", false},
      {"::1", false},              {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},      {"64:ff9b::192.168.0.1", false}, {"64:ff9b::93.184.216.34", true},
      {"2002:7f00:1::", false},    {"2002:5db8:d822::", true},  {"fe80::1", false},
      {"fc00::1", false},          {"fd12:3456::1", false},     {"fec0::1", false},
      {"ff02::1", false},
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
