// What the tests of quorvel-model share: the built tool's path, a scratch
// directory per test, and running the tool with its output captured.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/read_file.h"
#include "test_paths.h"

namespace quorvel::testing {

// One run of the tool: its exit status (-1 when it did not exit) and output.
struct ToolRun {
  int status = -1;
  std::string out, err;
};

// A file's bytes; "" when it cannot be read.
inline std::string Slurp(const std::string& path) { return base::ReadAll(path).value_or(std::string()); }

// A fresh directory under the system's temporary directory, removed with
// everything in it when the test ends; `tool_` is the built quorvel-model.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-model-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    tool_ = BinaryDir() + "/tools/quorvel-model";
    ASSERT_TRUE(std::filesystem::exists(tool_)) << tool_;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  // Runs the tool through the shell with `args` (already quoted where
  // needed), then `redirect` (say "</dev/null").
  ToolRun run(const std::string& args, std::string_view redirect = "") {
    const std::string out = path("stdout"), err = path("stderr");
    std::string cmd = "'" + tool_ + "' " + args + " >'" + out + "' 2>'" + err + "' " + std::string(redirect);
    int raw = std::system(cmd.c_str());
    ToolRun r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }

  std::string dir_, tool_;
};

}  // namespace quorvel::testing
