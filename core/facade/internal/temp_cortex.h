// Test fixture: a facade opened on a fresh cortex in its own temporary folder, with helpers to
// lay out files beforehand and look at the disk afterwards. Test code only; one thread.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/facade/quorvane.h"

namespace quorvane::internal {

class TempCortexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvane_facade.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    reopen();
  }

  void TearDown() override {
    q_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Opens the facade anew on the same folder, so files laid out with put() are indexed.
  void reopen() {
    q_.reset();
    auto opened = Quorvane::open(dir_ / "cortex");
    ASSERT_TRUE(opened) << opened.error().message();
    q_ = *opened;
  }

  Quorvane& q() { return *q_; }
  std::filesystem::path root() const { return q_->cortex().root(); }

  void put(const std::string& rel, const std::string& bytes) {
    std::filesystem::create_directories((root() / rel).parent_path());
    std::ofstream(root() / rel, std::ios::binary) << bytes;
  }

  // The file's bytes, or none when it is missing.
  std::optional<std::string> get(const std::string& rel) const {
    std::ifstream in(root() / rel, std::ios::binary);
    if (!in || std::filesystem::is_directory(root() / rel)) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  bool exists(const std::string& rel) const { return std::filesystem::exists(root() / rel); }

  // Whether the index holds a note at path.
  bool indexed(const std::string& rel) { return q_->find(rel).has_value(); }

  static inline const Caller kUser = std::nullopt;
  static inline const Caller kAgent = std::string("claude");

  std::filesystem::path dir_;
  std::shared_ptr<Quorvane> q_;
};

}  // namespace quorvane::internal
