// The page's per-cortex stores: one JSON file each, replaced whole on every save.
#include "app/backend/commands/prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "app/backend/commands/internal/prefs_io.h"
#include "app/backend/commands/system_open.h"
#include "core/util/unicode.h"

namespace quorvane::app::prefs {
namespace internal {

const SaveCalls& posix_save_calls() {
  static const SaveCalls calls = {
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }, ::write,
      ::fsync, ::close, ::rename};
  return calls;
}

SaveCalls& test_save_calls() {
  static SaveCalls calls = posix_save_calls();
  return calls;
}

}  // namespace internal

namespace {

using internal::test_save_calls;

// Closes a descriptor opened for reading when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) (void)::close(fd_);  // Only reads use it: a failed close loses nothing.
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The whole file, or none when it does not exist; errno of the first failing call otherwise.
std::expected<std::optional<std::string>, int> read_whole(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno);
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Writes all of text to fd; errno on failure.
std::expected<void, int> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = test_save_calls().write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The reader's description of a parse error: what was wrong, then where. The library's text
// reads "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...";
// the id is of no use to a person and the position reads better after the reason.
std::string describe(const nlohmann::json::parse_error& e) {
  std::string text = e.what();
  if (const auto close = text.find("] ");
      text.starts_with("[json.exception.") && close != std::string::npos)
    text.erase(0, close + 2);
  constexpr std::string_view kLead = "parse error at ";
  if (text.starts_with(kLead)) {
    const auto colon = text.find(": ");
    if (colon != std::string::npos) {
      const std::string where = text.substr(kLead.size(), colon - kLead.size());
      return fmt::format("{} at {}", text.substr(colon + 2), where);
    }
  }
  return text;
}

AppError os_error(int errno_value) { return AppError(os_error_text(errno_value)); }

}  // namespace

AppResult<std::filesystem::path> file(const std::filesystem::path& root, std::string_view name) {
  if (name != "notes" && name != "bookmarks")
    return std::unexpected(AppError(fmt::format("{} isn't a cortex settings file", name)));
  return root / ".quorvane" / (std::string(name) + ".json");
}

AppResult<std::optional<nlohmann::json>> load(const std::filesystem::path& root,
                                              std::string_view name) {
  auto path = file(root, name);
  if (!path) return std::unexpected(std::move(path).error());
  const auto read_failure = [&](std::string cause) {
    return AppError(std::move(cause)).context(fmt::format("Couldn't read {}", path->string()));
  };
  auto text = read_whole(*path);
  if (!text) return std::unexpected(read_failure(os_error_text(text.error())));
  if (!*text) return std::nullopt;
  if (!util::valid_utf8(**text))
    return std::unexpected(read_failure("the file is not valid UTF-8"));
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(**text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(
        AppError(describe(e)).context(fmt::format("{} isn't valid JSON", path->string())));
  }
  if (value.is_null()) return std::nullopt;
  return value;
}

AppResult<std::string> read_text(const std::filesystem::path& path) {
  auto text = read_whole(path);
  if (!text) return std::unexpected(os_error(text.error()));
  if (!*text) return std::unexpected(os_error(ENOENT));
  if (!util::valid_utf8(**text)) return std::unexpected(AppError("the file is not valid UTF-8"));
  return std::move(**text);
}

AppResult<nlohmann::json> parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(AppError(describe(e)));
  }
}

AppResult<void> save(const std::filesystem::path& root, std::string_view name,
                     const nlohmann::json& value) {
  auto path = file(root, name);
  if (!path) return std::unexpected(std::move(path).error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(AppError(os_error_text(ec.value())));
  return write_json(*path, value);
}

AppResult<void> write_json(const std::filesystem::path& path, const nlohmann::json& value) {
  // Parsed JSON always holds valid UTF-8, so the strict writer cannot throw here; a value
  // built otherwise is refused rather than stored altered.
  std::string text;
  try {
    text = value.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(AppError(e.what()));
  }

  std::filesystem::path tmp = path;
  tmp += ".tmp";
  const internal::SaveCalls& calls = test_save_calls();
  const int fd = calls.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto written = write_all(fd, text);
  // Synced before the rename: otherwise a power cut can leave the renamed file empty, and the
  // stored value would be lost to a file that no longer loads.
  if (written && calls.fsync(fd) != 0) written = std::unexpected(errno);
  if (!written) {
    (void)calls.close(fd);  // The write already failed; that error is the one to report.
    return std::unexpected(os_error(written.error()));
  }
  if (calls.close(fd) != 0) return std::unexpected(os_error(errno));
  if (calls.rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace quorvane::app::prefs
