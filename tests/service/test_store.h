// Model stores for service tests: temporary directories holding given
// mindsicle documents as generations 1, 2, ..., removed when the TestStores
// object goes away.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "memory/memory.h"

namespace quorvel::testing {

class TestStores {
 public:
  explicit TestStores(std::string prefix) : prefix_(std::move(prefix)) {}
  ~TestStores() {
    for (const auto& d : dirs_) std::filesystem::remove_all(d);
  }

  // A new store holding `docs` as generations 1, 2, ...
  std::string Make(const std::vector<std::string>& docs) {
    std::string dir = ::testing::TempDir() + prefix_ + "_" + std::to_string(getpid()) + "_" +
                      std::to_string(dirs_.size());
    std::filesystem::remove_all(dir);
    dirs_.push_back(dir);
    auto db = memory::DB::Open(dir);
    EXPECT_TRUE(db.has_value());
    if (!db) return dir;
    for (size_t i = 0; i < docs.size(); ++i) {
      EXPECT_TRUE(db->StoreMindsicle(static_cast<uint32_t>(i + 1), docs[i]).has_value());
    }
    EXPECT_TRUE(db->Close().has_value());
    return dir;
  }

 private:
  std::string prefix_;
  std::vector<std::string> dirs_;
};

}  // namespace quorvel::testing
