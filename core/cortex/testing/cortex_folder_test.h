// Test fixture: a fresh cortex in its own temporary folder, removed after the test. For tests
// of modules that work on a Cortex directly (not through the facade).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/cortex/cortex.h"

namespace quorvane::testing {

class CortexFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    auto c = Cortex::open(dir_);
    ASSERT_TRUE(c) << c.error().message();
    cortex_.emplace(*c);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path root() const { return cortex_->root(); }

  // Creates the file rel (and its folders) holding "x"; returns its absolute path.
  std::filesystem::path touch(const std::string& rel) {
    const std::filesystem::path p = root() / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }

  std::filesystem::path dir_;
  std::optional<Cortex> cortex_;
};

}  // namespace quorvane::testing
