// What the end-to-end tests of the running service start from: a one-pass
// model store (a w1 site linked to a space site) and the loopback test relay.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "nostr/client_test_relay.h"
#include "service/test_store.h"

namespace quorvel::testing {

class EndToEndFixture : public ::testing::Test {
 protected:
  // `storePrefix` names the test's scratch stores.
  explicit EndToEndFixture(std::string storePrefix) : stores_(std::move(storePrefix)) {}

  void SetUp() override {
    store_ = stores_.Make({kWordDoc});
    relay_ = TestRelay::Start({});
    ASSERT_NE(relay_, nullptr) << "cannot start the test relay (node and tests/peers installed?)";
  }

  static inline const std::string kWordDoc =
      R"({"version": 1, "nodes": [{"id": 0, "constraints": ["w1"], "occupant": {"type": "w1", "value": "x"},)"
      R"( "bond_count": 1, "neighbors": [1]}, {"id": 1, "constraints": ["space"],)"
      R"( "occupant": {"type": "space", "value": " "}, "bond_count": 1, "neighbors": [0]}]})";

  TestStores stores_;
  std::string store_;
  std::unique_ptr<TestRelay> relay_;
};

}  // namespace quorvel::testing
