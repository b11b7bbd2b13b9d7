// The stop hook's state files. Every access goes through a descriptor of the folder opened
// with O_NOFOLLOW and checked with fstat, so a link or another user's folder swapped in after
// a check is still never used.
#include "mcp/claude/stop_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane::mcp::claude {
namespace fs = std::filesystem;
namespace {

std::string os_message(int errno_value) {
  char buf[256];
  return strerror_r(errno_value, buf, sizeof buf);
}

// Closes the descriptor when dropped.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A descriptor of the folder when it is a real folder owned by this user; -1 otherwise.
int open_own_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

fs::path stop_state_folder() {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path base = tmp != nullptr && *tmp != '\0' ? fs::path(tmp) : fs::path("/tmp");
  return base / fmt::format("quorvane-hooks-{}", ::geteuid());
}

std::string stop_state_name(std::string_view session_id) {
  std::string name;
  for (const char c : session_id) {
    if (c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      name += c;
    }
  }
  return name + ".stop";
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
  text = util::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::uint64_t read_seen_lines(const fs::path& folder, std::string_view name) {
  Fd dir{open_own_folder(folder)};
  if (dir.fd < 0) return 0;
  // O_NONBLOCK: a planted FIFO must not hang the hook before the type check below.
  Fd file{
      ::openat(dir.fd, std::string(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return 0;
  struct stat st;
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string text;
  char buf[256];
  while (text.size() < 4096) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return parse_count(text).value_or(0);
}

Outcome<void> save_seen_lines(const fs::path& folder, std::string_view name, std::uint64_t lines) {
  const std::string shown = util::lossy(folder.string());
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (ec) return std::unexpected(under(fmt::format("creating {}", shown), failure(ec.message())));
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int err = errno;
    return std::unexpected(under(fmt::format("creating {}", shown), failure(os_message(err))));
  }
  Fd dir{open_own_folder(folder)};
  if (dir.fd < 0) {
    return std::unexpected(failure(fmt::format(
        "{} is not a folder of this user's own; remove it to let the hook use it", shown)));
  }
  const std::string target(name);
  const std::string temp = fmt::format(".{}.{}.tmp", target, util::new_ulid());
  const std::string file_shown = util::lossy((folder / target).string());
  auto fail = [&](int err) -> Outcome<void> {
    (void)::unlinkat(dir.fd, temp.c_str(), 0);  // the temporary name is ours alone
    return std::unexpected(under(fmt::format("writing {}", file_shown), failure(os_message(err))));
  };
  Fd file{
      ::openat(dir.fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    const int err = errno;
    return std::unexpected(under(fmt::format("writing {}", file_shown), failure(os_message(err))));
  }
  const std::string text = std::to_string(lines);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  const int closed = ::close(file.fd);
  file.fd = -1;
  if (closed != 0) return fail(errno);
  // rename replaces whatever stands at the name, a planted link included, without touching
  // what such a link points at.
  if (::renameat(dir.fd, temp.c_str(), dir.fd, target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace quorvane::mcp::claude
