// Test helper: a facade opened on a fresh temporary cortex folder, removed again when the
// helper is dropped, with small helpers to put files in place behind the facade's back (as an
// editor or another program would). For tests of this module only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/facade/quorvane.h"

namespace quorvane::testing {

class TempCortex {
 public:
  TempCortex() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-facade-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
  }
  ~TempCortex() {
    facade_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempCortex(const TempCortex&) = delete;
  TempCortex& operator=(const TempCortex&) = delete;

  // Opens the facade on the folder (running its first scan). Files written before are indexed.
  void open() {
    auto opened = Quorvane::open(dir_);
    ASSERT_TRUE(opened) << opened.error().message();
    facade_ = std::move(*opened);
  }

  // Drops the facade, closing its index.
  void close() { facade_.reset(); }

  Quorvane& q() { return *facade_; }
  std::shared_ptr<Quorvane> shared() { return facade_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path abs(std::string_view rel) const { return dir_ / rel; }
  std::string db_path() const { return (dir_ / ".quorvane" / "index.sqlite").string(); }

  // Writes a file directly, creating its folders.
  void put(std::string_view rel, std::string_view bytes) const {
    const auto path = abs(rel);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  std::string get(std::string_view rel) const {
    std::ifstream in(abs(rel), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool has(std::string_view rel) const { return std::filesystem::exists(abs(rel)); }

  // Sets a file's modification time to `seconds_ago` before now, so that a rescan may stamp it.
  void age(std::string_view rel, int seconds_ago) const {
    const timespec times[2] = {{std::time(nullptr) - seconds_ago, 0},
                               {std::time(nullptr) - seconds_ago, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, abs(rel).c_str(), times, 0), 0) << rel;
  }

  // The modification time of a file, for restoring it after a same-size rewrite.
  timespec mtime(std::string_view rel) const {
    struct stat st {};
    EXPECT_EQ(::stat(abs(rel).c_str(), &st), 0) << rel;
    return st.st_mtim;
  }
  void set_mtime(std::string_view rel, timespec t) const {
    const timespec times[2] = {t, t};
    ASSERT_EQ(utimensat(AT_FDCWD, abs(rel).c_str(), times, 0), 0) << rel;
  }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Quorvane> facade_;
};

}  // namespace quorvane::testing
