// Scratch space for tests: a temporary folder that removes itself, and an environment variable
// set for one scope. Shared by the test suites of every module and program; not part of any
// program. Single-threaded use: ScopedEnv changes the process environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::testing {

// A fresh folder under the system temporary folder, made with mkdtemp and named by its prefix,
// removed with everything in it at destruction (read-only sub-folders included). Its path is
// canonical, so it compares equal to the paths programs print. Throws when no folder can be
// made, which fails the test that asked for it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "quorvane-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Sets (or, given none, unsets) an environment variable until destruction, then puts back what
// was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace quorvane::testing
