// A cortex in a temporary folder, opened through the real facade without an embedder, for the
// command tests; with helpers to put and read files by cortex path. Single-threaded test use.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/error/error.h"
#include "core/facade/quorvane.h"
#include "core/util/testing/scratch.h"

namespace quorvane::testing {

class OpenCortexTest : public ::testing::Test {
 protected:
  OpenCortexTest() { open(); }

  Quorvane& q() { return *facade_; }
  const std::shared_ptr<Quorvane>& facade() { return facade_; }
  const std::filesystem::path& root() const { return root_; }

  // Writes a file (and its folders) under the root; the index learns of it on the next
  // rescan or reopen.
  void put(std::string_view rel, std::string_view text) {
    const std::filesystem::path path = root_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string get(std::string_view rel) const {
    std::ifstream in(root_ / rel, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(std::string_view rel) const { return std::filesystem::exists(root_ / rel); }

  // Opens the cortex anew, so the first scan indexes what put() wrote.
  void open() {
    facade_.reset();
    auto opened = Quorvane::open(dir_.path() / "cortex");
    ASSERT_TRUE(opened) << opened.error().message();
    facade_ = *std::move(opened);
    root_ = facade_->cortex().root();
  }

 private:
  TempDir dir_{"quorvane-commands"};
  std::shared_ptr<Quorvane> facade_;
  std::filesystem::path root_;
};

// The reply text of a failed call: the core error's message; "ok" when it did not fail.
template <class T>
std::string failure(const Result<T>& result) {
  return result ? "ok" : result.error().message();
}

}  // namespace quorvane::testing
