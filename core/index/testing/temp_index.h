// Test helper: an Index on a real database file in a fresh temporary folder, removed again
// when the helper is dropped. For tests of this module only.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/index/index.h"

namespace quorvane::index::testing {

class TempIndex {
 public:
  TempIndex() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-index-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
    auto opened = Index::open(db_path());
    if (!opened) {
      ADD_FAILURE() << opened.error().message();
      return;
    }
    index_ = std::move(*opened);
  }
  ~TempIndex() {
    index_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempIndex(const TempIndex&) = delete;
  TempIndex& operator=(const TempIndex&) = delete;

  Index& index() { return *index_; }
  std::string db_path() const { return (dir_ / "index.sqlite").string(); }

  // Indexes one note; every declared id's holder counts as present.
  void add(std::string_view path, std::string_view text) {
    auto written = index_->index_note(path, text, [](std::string_view) { return true; });
    ASSERT_TRUE(written) << written.error().message();
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Index> index_;
};

}  // namespace quorvane::index::testing
