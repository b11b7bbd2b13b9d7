// The settings store: load, update and the file write.
//
// Design notes.
//  1. Order of an update: keyring, memory, file. A keyring that refuses the write changes
//     nothing; a file that cannot be written leaves the new settings in effect, and the next
//     successful write catches the file up.
//  2. While the store has a keyring the file never holds the key. Without one the file holds
//     it and is readable and writable by its owner alone from the moment it is created: the
//     temporary file is made 0600 before a byte is written.
//  3. The file is replaced by rename(2) of a synced temporary file in the same folder, so a
//     crash leaves the old or the new settings, never a torn file. When settings.json is a
//     symbolic link the write goes to the link's target, so the link stays a link.
//  4. A settings.json that existed at load but could not be read (no permission, not UTF-8,
//     not valid settings, a folder) would be lost by the first write. It is renamed aside
//     first; if that rename fails, the write fails and the file stays where it was.
#include "app/backend/settings/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "app/backend/settings/keychain.h"
#include "app/backend/settings/settings_json.h"
#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane::app::settings {
namespace {

constexpr std::size_t kMaxRecent = 8;

AppError os_error(int errno_value) {
  return AppError(quorvane::Error::from_errno(errno_value).text());
}

std::string display(const std::filesystem::path& p) { return util::lossy(p.native()); }

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) (void)::close(fd_);  // only reached on error paths; the write closes it
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The whole file, or the errno of the step that failed. EILSEQ stands for text that is not
// UTF-8.
std::expected<std::string, int> read_text(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  if (!util::valid_utf8(text)) return std::unexpected(EILSEQ);
  return text;
}

// Where a write of `path` must land: the path itself, or the target of the symbolic link(s)
// it names.
std::filesystem::path write_target(std::filesystem::path path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return path;
    link.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(link);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return path;
}

std::string utc_stamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Renames `target` to "<name>.invalid-<UTC time>", numbered "-2", "-3"... when that name is
// taken; never replaces an existing file.
AppResult<std::filesystem::path> move_aside(const std::filesystem::path& target) {
  const std::string base = target.filename().native() + ".invalid-" + utc_stamp();
  for (int n = 1; n < 1000; ++n) {
    std::filesystem::path aside =
        target.parent_path() / (n == 1 ? base : fmt::format("{}-{}", base, n));
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return aside;
    if (errno == EEXIST) continue;
    if (errno != EINVAL) return std::unexpected(os_error(errno));
    // A file system without RENAME_NOREPLACE: look first, then rename.
    struct stat st;
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (::rename(target.c_str(), aside.c_str()) != 0) return std::unexpected(os_error(errno));
    return aside;
  }
  return std::unexpected(os_error(EEXIST));
}

AppResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Replaces `target` with `bytes` through a synced temporary file beside it. `private_mode`:
// the file holds the key and is made 0600; otherwise it keeps the replaced file's mode.
AppResult<void> replace_file(const std::filesystem::path& target, std::string_view bytes,
                             bool private_mode) {
  std::optional<mode_t> mode;
  if (private_mode) {
    mode = 0600;
  } else if (struct stat st; ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    mode = st.st_mode & 07777;
  }
  const std::filesystem::path tmp =
      target.parent_path() /
      fmt::format(".{}.{}.tmp", target.filename().native(), util::new_ulid());
  // Created 0600 when it will hold the key, so no other user can open it between creation
  // and the chmod; otherwise 0666 less the umask, the mode of a new file.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, private_mode ? 0600 : 0666));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  auto fail = [&](int err) -> AppResult<void> {
    (void)::unlink(tmp.c_str());  // the error being returned is the one that matters
    return std::unexpected(os_error(err));
  };
  if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
  if (auto written = write_all(fd.get(), bytes); !written) {
    (void)::unlink(tmp.c_str());  // as above
    return written;
  }
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (::close(fd.release()) != 0) return fail(errno);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  // Make the rename itself durable; the new file is already in place if this fails.
  if (int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    (void)::fsync(dir);  // best effort: the data is synced and the rename done
    (void)::close(dir);
  }
  return {};
}

void report(std::string_view line) { fmt::print(stderr, "{}\n", line); }

}  // namespace

bool same_cortex_path(std::string_view a, std::string_view b) {
  constexpr std::string_view kVerbatim = "\\\\?\\";
  if (a.starts_with(kVerbatim)) a.remove_prefix(kVerbatim.size());
  if (b.starts_with(kVerbatim)) b.remove_prefix(kVerbatim.size());
  return a == b;
}

Store::Store(std::filesystem::path path, Settings settings, std::unique_ptr<Secrets> secrets,
             bool keep_aside)
    : path_(std::move(path)),
      secrets_(std::move(secrets)),
      settings_(std::move(settings)),
      keep_aside_(keep_aside) {}

std::unique_ptr<Store> Store::load(const std::filesystem::path& config_dir) {
  return load(config_dir, std::make_unique<Keychain>());
}

std::unique_ptr<Store> Store::load(const std::filesystem::path& config_dir,
                                   std::unique_ptr<Secrets> keyring) {
  std::filesystem::path path = config_dir / "settings.json";
  Settings settings;
  bool keep_aside = false;
  if (auto text = read_text(path); !text) {
    // A missing file is the normal first start; anything else is a file worth keeping.
    keep_aside = text.error() != ENOENT;
  } else if (auto read = read_settings(*text); !read) {
    report(fmt::format("quorvane: ignoring {}: {}", display(path), read.error()));
    keep_aside = true;
  } else {
    settings = std::move(*read);
  }

  std::optional<std::string> file_key = std::exchange(settings.anthropic_api_key, std::nullopt);
  if (auto stored = keyring->get()) {
    settings.anthropic_api_key = std::move(*stored);
  } else {
    report(fmt::format("quorvane: no keychain, so the API key stays in settings.json: {}",
                       stored.error().whole()));
    keyring.reset();
  }

  std::unique_ptr<Store> store(
      new Store(std::move(path), std::move(settings), std::move(keyring), keep_aside));
  if (file_key) {
    auto moved = store->update([&](Settings& s) { s.anthropic_api_key = file_key; });
    if (!moved)
      report(fmt::format("quorvane: couldn't move the API key to the keychain: {}",
                         moved.error().whole()));
  }
  return store;
}

Settings Store::get() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

AppResult<void> Store::update(const Change& change) {
  std::lock_guard lock(mutex_);
  Settings next = settings_;
  change(next);
  Settings file_copy = next;
  if (secrets_) {
    if (next.anthropic_api_key != settings_.anthropic_api_key)
      QV_TRY(secrets_->set(next.anthropic_api_key));
    file_copy.anthropic_api_key.reset();
  }
  settings_ = std::move(next);
  return write_file(file_copy);
}

AppResult<void> Store::write_file(const Settings& file_copy) {
  const std::filesystem::path target = write_target(path_);
  std::error_code ec;
  if (!target.parent_path().empty()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(AppError(quorvane::Error::from_errno(ec.value()).text()));
  if (keep_aside_) {
    auto aside = move_aside(target);
    // A file that vanished since load has nothing left to keep.
    if (!aside && !(::access(target.c_str(), F_OK) != 0 && errno == ENOENT))
      return std::unexpected(aside.error());
    if (aside)
      report(fmt::format("quorvane: kept the unreadable settings file as {}", display(*aside)));
    keep_aside_ = false;
  }
  return replace_file(target, write_settings(file_copy), file_copy.anthropic_api_key.has_value());
}

AppResult<void> Store::opened(const std::filesystem::path& root) {
  const std::string& bytes = root.native();
  if (!util::valid_utf8(bytes)) {
    // Its U+FFFD form would name another folder, which the next start would create empty.
    return std::unexpected(AppError(
        fmt::format("{} can't be remembered: its path isn't valid UTF-8", util::lossy(bytes))));
  }
  return update([&](Settings& s) {
    std::erase_if(s.recent_cortexes,
                  [&](const std::string& e) { return same_cortex_path(e, bytes); });
    s.recent_cortexes.insert(s.recent_cortexes.begin(), bytes);
    if (s.recent_cortexes.size() > kMaxRecent) s.recent_cortexes.resize(kMaxRecent);
    s.cortex = bytes;
  });
}

AppResult<void> Store::forget_cortex(std::string_view path) {
  return update([&](Settings& s) {
    std::erase_if(s.recent_cortexes,
                  [&](const std::string& e) { return same_cortex_path(e, path); });
  });
}

}  // namespace quorvane::app::settings
