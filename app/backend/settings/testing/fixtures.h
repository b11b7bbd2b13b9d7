// Test helpers for the settings module: a temporary folder, environment overrides, file
// helpers, a real file-size limit that makes writes fail even for root, and a `Secrets` whose
// answers the test decides.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "app/backend/settings/secrets.h"
#include "core/util/testing/scratch.h"
#include "core/util/ulid.h"

namespace quorvane::app::testing {

using quorvane::testing::TempDir;

// Sets (or unsets, with none) environment variables for the test's lifetime.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      if (old)
        ::setenv(name.c_str(), old->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  ScopedEnv& set(const std::string& name, const std::optional<std::string>& value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
    return *this;
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline mode_t file_mode(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// Writes past `bytes` fail with EFBIG while this lives: a real write failure that file
// permissions cannot give a test running as root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit lower = old_;
    lower.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lower);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  sighandler_t old_handler_ = SIG_DFL;
};

// A keyring whose contents and failures the test sets; the state is shared so the test can
// look at it after the store took ownership.
struct FakeKeyring {
  std::optional<std::string> stored;
  bool unreachable = false;  // get fails, as with no Secret Service
  bool refuses = false;      // set fails
  int sets = 0;
};

class FakeSecrets final : public settings::Secrets {
 public:
  explicit FakeSecrets(std::shared_ptr<FakeKeyring> state) : state_(std::move(state)) {}
  AppResult<std::optional<std::string>> get() override {
    if (state_->unreachable) return std::unexpected(AppError("Platform failure: no session bus"));
    return state_->stored;
  }
  AppResult<void> set(const std::optional<std::string>& key) override {
    ++state_->sets;
    if (state_->refuses)
      return std::unexpected(AppError("Couldn't access platform storage: the keyring is locked"));
    state_->stored = key;
    return {};
  }

 private:
  std::shared_ptr<FakeKeyring> state_;
};

}  // namespace quorvane::app::testing
