// The cortex folder: path resolution, reads, atomic writes, renames, stamps and listings.
//
// NOTES ON THE DESIGN OF THE ATOMIC WRITE
//
// Notes are the user's data and other programs edit them while we run, so write_bytes never
// writes into the target itself. Invariants:
//
//  1. The target holds exactly the old bytes or exactly the new bytes at every moment, also
//     after a failure at any step and after a crash. Only the final rename(2) changes it, and
//     rename within one folder replaces the directory entry in one step.
//  2. The new bytes are on the device before the rename (fsync), so a crash right after the
//     rename cannot leave an empty or partial note under the target's name.
//  3. The temporary file lies in the target's own folder (same file system, so rename works)
//     under a hidden, unique name ".<name>.<ULID>.tmp": listings, the index and the watcher
//     skip it, and two writers of the same note never share one.
//  4. An existing target's permission bits carry over. The temporary file is created no more
//     open than the target (the open mode is the target's mode, narrowed by the umask) and is
//     then set to the exact bits before any byte is written, so a private note is never
//     readable by others, not even for a moment.
//
// A failure after the temporary file exists removes it: the name is ours alone (its ULID), and
// a large file left behind would keep a full disk full, so the next small save would fail too.
// Only a crash leaves one behind; the rescan removes those once they are an hour old.
//
// A full disk (ENOSPC, EDQUOT) is reported as such: "the disk is full (...)".
//
// Every replacing rename of this library runs under the cortex's write lock, an flock on
// .quorvane/write.lock. replace_if_unchanged compares the target with the text its caller
// read and renames only while holding that lock, so no write of this program or of another
// program of ours can land between the comparison and the rename. Other editors take no lock;
// for them the comparison right before the rename leaves only the rename's own moment. The
// lock is waited for at most a few seconds: a program of ours that holds it and hangs fails
// the others' writes with a message naming the lock file, and a dead one never holds it.
//
// create_bytes is the same write for a new note that must not replace anything: its last
// step links the temporary file under the target's name only while that name is free
// (renameat2 with RENAME_NOREPLACE, else link, which never replaces). A taken name fails with
// EEXIST and the temporary file is removed, so the folder is left exactly as it was: two
// writers that chose the same new path can never lose one another's note.
//
// rename never replaces either: its callers (deleting into the trash, restoring, moving,
// renaming) pick a free name first, and another program may take that name before the rename
// happens. The rename itself refuses a taken name (RENAME_NOREPLACE), so what the other
// program put there survives and the caller takes the next free name or says the name is
// taken. A rename that only changes the letter case on a file system that ignores case finds
// its destination "taken" by its own file, and is let through.
#include "core/cortex/cortex.h"

#include <dirent.h>
#include <sys/file.h>
#include <fcntl.h>
#include <stdio.h>  // renameat2, RENAME_NOREPLACE
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <iterator>
#include <system_error>
#include <chrono>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/cortex/internal/walk.h"
#include "core/cortex/internal/write_faults.h"
#include "core/folder/folder.h"
#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace internal {

namespace {
std::atomic<int> g_write_fault_countdown{0};
std::atomic<bool> g_force_link_create{false};
std::atomic<void (*)(std::string_view)> g_on_rename{nullptr};
std::atomic<bool> g_force_rename_fallback{false};
}  // namespace

void test_fail_write_step(int n) { g_write_fault_countdown.store(n); }

void test_force_link_create(bool on) { g_force_link_create.store(on); }

bool test_write_fault_pending() { return g_write_fault_countdown.load() > 0; }

void test_on_rename(void (*hook)(std::string_view to)) { g_on_rename.store(hook); }

void test_force_rename_fallback(bool on) { g_force_rename_fallback.store(on); }

bool is_hidden_name(std::string_view name) {
  return !name.empty() && name.front() == '.' && util::valid_utf8(name);
}

std::string temporary_name(std::string_view name, std::string_view ulid) {
  constexpr std::size_t kAdded = 1 + 1 + 4;  // ".", "." before the ULID, ".tmp"
  std::string_view prefix = name;
  // A name near the 255-byte limit must stay savable: the temporary name keeps only as much of
  // it as fits, cut on a character boundary. The ULID alone keeps it unique.
  if (prefix.size() + ulid.size() + kAdded > NAME_MAX) {
    std::size_t cut = NAME_MAX - ulid.size() - kAdded;
    while (cut > 0 && (static_cast<unsigned char>(prefix[cut]) & 0xC0) == 0x80) --cut;
    prefix = prefix.substr(0, cut);
  }
  std::string out = ".";
  out += prefix;
  out += '.';
  out += ulid;
  out += ".tmp";
  return out;
}

std::optional<std::int64_t> temporary_name_time_ms(std::string_view name) {
  constexpr std::size_t kUlid = 26;
  constexpr std::string_view kSuffix = ".tmp";
  // ".", at least no name byte, ".", the ULID, ".tmp".
  if (name.size() < 2 + kUlid + kSuffix.size() || name.front() != '.' ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  const std::string_view ulid = name.substr(name.size() - kSuffix.size() - kUlid, kUlid);
  if (name[name.size() - kSuffix.size() - kUlid - 1] != '.') return std::nullopt;
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::int64_t time_ms = 0;
  for (std::size_t i = 0; i < kUlid; ++i) {
    const std::size_t digit = kAlphabet.find(ulid[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    // The first ten characters hold 48 bits of time; a first digit above 7 would overflow.
    if (i == 0 && digit > 7) return std::nullopt;
    if (i < 10) time_ms = time_ms * 32 + static_cast<std::int64_t>(digit);
  }
  return time_ms;
}

bool has_md_extension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return util::ascii_lower(name.substr(dot + 1)) == "md";
}

}  // namespace internal

namespace {

Error io_error(const std::error_code& ec) { return Error::io(ec.message(), ec.value()); }

// The error of a failed write step; a full disk says so in words people recognise.
Error write_error(int err) {
  if (err == ENOSPC || err == EDQUOT) {
    char buf[256];
    const char* msg = strerror_r(err, buf, sizeof buf);
    return Error::io(std::string("the disk is full (") + msg + ")", err);
  }
  return Error::from_errno(err);
}

std::optional<std::int64_t> ns_of(const struct timespec& t) {
  if (t.tv_sec < 0) return std::nullopt;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(t.tv_sec), 1'000'000'000LL, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(t.tv_nsec), &ns)) {
    return std::nullopt;
  }
  return ns;
}

FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                      ns_of(st.st_mtim).value_or(-1), ns_of(st.st_ctim).value_or(-1),
                      static_cast<std::int64_t>(st.st_size)};
}

// One I/O step of write_bytes. True when the test seam says this step must fail.
bool injected_write_fault() {
  int left = internal::g_write_fault_countdown.load();
  while (left > 0) {
    if (internal::g_write_fault_countdown.compare_exchange_weak(left, left - 1)) return left == 1;
  }
  return false;
}

// Closes the descriptor on every early return.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) (void)::close(fd_);  // Only on a path that already reports an error.
  }
  int get() const { return fd_; }
  // Closes now and reports the result; close errors can mean the data did not reach disk.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads the whole file; NotFound only for a missing file, as callers turn that into "note
// not found" while any other failure is a real I/O problem.
Result<std::string> read_all(const fs::path& path, std::string_view rel) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(Error::not_found(std::string(rel)));
    return std::unexpected(Error::from_errno(errno));
  }
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Depth-first walk below dir: hidden entries are skipped and not entered, links are not
// followed, unreadable entries are skipped. visit gets each regular file.
template <class Visit>
void walk_files(const fs::path& dir, Visit& visit) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (internal::is_hidden_name(name)) continue;
    // No cortex path can name it (relative would give its folder's path).
    if (!util::valid_utf8(name)) continue;
    // The entry's type comes from the directory listing itself where the file system gives it,
    // so a walk costs no stat per entry (a rescan stats each note once, for its stamp). Links
    // are tested first: is_directory and is_regular_file would follow them.
    std::error_code type_ec;
    if (it->is_symlink(type_ec) || type_ec) continue;
    const bool directory = it->is_directory(type_ec);
    if (type_ec) continue;
    if (directory) {
      walk_files(it->path(), visit);
    } else if (it->is_regular_file(type_ec) && !type_ec) {
      visit(it->path());
    }
  }
}

}  // namespace

Result<fs::path> canonical(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::unexpected(io_error(ec));
  return out;
}

namespace {

// Creates the folder and its missing parents. When the path itself stands in the way (a link
// that points nowhere or to a file, or a file), the error names the path and what it is, since
// the system's own "File exists" names neither.
Result<void> make_folder(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (!ec) return {};
  std::error_code st_ec;
  const fs::file_status self = fs::symlink_status(path, st_ec);
  if (st_ec || !fs::exists(self)) return std::unexpected(io_error(ec));
  if (fs::is_symlink(self)) {
    std::error_code link_ec;
    const fs::path target = fs::read_symlink(path, link_ec);
    const fs::file_status pointed = fs::status(path, st_ec);
    if (!fs::exists(pointed)) {
      return std::unexpected(Error::io(
          fmt::format("{} is a link to {}, which points nowhere; create that folder or remove "
                      "the link",
                      path.native(), target.native()),
          ec.value()));
    }
    if (!fs::is_directory(pointed)) {
      return std::unexpected(Error::io(
          fmt::format("{} is a link to {}, which is not a folder", path.native(), target.native()),
          ec.value()));
    }
  } else if (!fs::is_directory(self)) {
    return std::unexpected(
        Error::io(fmt::format("{} is a file, where a folder is needed", path.native()), ec.value()));
  }
  return std::unexpected(io_error(ec));
}

}  // namespace

Result<Cortex> Cortex::open(const fs::path& folder) {
  QV_TRY(make_folder(folder));
  fs::path root = QV_TRY(quorvane::canonical(folder));
  for (const char* name : {"memory", "decisions", "facts", "assets", ".quorvane"}) {
    QV_TRY(make_folder(root / name));
  }
  return Cortex(std::move(root));
}

Result<fs::path> Cortex::resolve(std::string_view rel) const {
  auto refuse = [&] { return std::unexpected(Error::invalid_path(std::string(rel))); };
  // The OS stops reading a path at a NUL byte, so "..\0x" would reach the root's parent.
  if (rel.find('\0') != std::string_view::npos) return refuse();
  fs::path out = root_;
  bool appended = false;
  for (std::string_view part : path_components(rel)) {
    if (part == ".") continue;
    if (part == "/" || part == "..") return refuse();
    // Only the data folder at the top is off limits; the trash and deeper dot-names are not.
    if (!appended && part == ".quorvane") return refuse();
    out /= part;
    appended = true;
  }
  if (!appended) return refuse();
  return out;
}

std::optional<std::string> Cortex::relative(const fs::path& abs) const {
  auto r = root_.begin();
  auto a = abs.begin();
  // Empty elements come from trailing separators and carry no name.
  auto skip_empty = [](fs::path::iterator& it, const fs::path::iterator& end) {
    while (it != end && it->empty()) ++it;
  };
  for (;;) {
    skip_empty(r, root_.end());
    skip_empty(a, abs.end());
    if (r == root_.end()) break;
    if (a == abs.end() || *a != *r) return std::nullopt;
    ++r;
    ++a;
  }
  std::string out;
  for (; a != abs.end(); ++a) {
    const std::string& part = a->native();
    if (part.empty() || !util::valid_utf8(part)) continue;
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<std::string> Cortex::read(std::string_view rel) const {
  fs::path path = QV_TRY(resolve(rel));
  std::string text = QV_TRY(read_all(path, rel));
  if (!util::valid_utf8(text)) return std::unexpected(Error::io("file is not valid UTF-8", EILSEQ));
  return text;
}

Result<std::string> Cortex::read_bytes(std::string_view rel) const {
  fs::path path = QV_TRY(confine(rel));
  return read_all(path, rel);
}

Result<fs::path> Cortex::confine(std::string_view rel) const {
  fs::path path = QV_TRY(resolve(rel));
  // The deepest folder on the way that exists: what is missing below it will be created as
  // plain folders (resolve admits no ".." and no absolute part), so only links up to it can
  // lead elsewhere.
  fs::path folder = path.parent_path();
  struct stat st;
  while (::lstat(folder.c_str(), &st) != 0 && folder != root_ && folder.has_relative_path()) {
    folder = folder.parent_path();
  }
  std::error_code ec;
  const fs::path real = fs::canonical(folder, ec);
  const auto refuse = [&] {
    return std::unexpected(Error::invalid_path(std::string(rel) + " leads outside the cortex"));
  };
  // A link cycle or a dangling link on the way cannot be followed anywhere safe.
  if (ec) return refuse();
  const auto [r, p] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
  if (r != root_.end()) return refuse();
  if (p != real.end() && p->native() == ".quorvane") return refuse();
  return path;
}

namespace {

// Steps 1 to 4 of both writes: the target's folder created, then a hidden temporary file
// beside the target (invariant 3) opened with `mode`, set to exactly `mode` when asked,
// filled with the bytes, synced and closed (invariant 2). Returns the temporary file's path.
// A failure after the temporary file was created removes it again.
Result<fs::path> write_temporary(const fs::path& target, std::string_view rel,
                                 std::string_view bytes, mode_t mode, bool exact_mode) {
  const auto fail = [](int err) { return std::unexpected(write_error(err)); };
  std::error_code ec;
  if (injected_write_fault()) return fail(EIO);
  fs::create_directories(target.parent_path(), ec);
  if (ec) return std::unexpected(ec.value() == ENOSPC ? write_error(ENOSPC) : io_error(ec));

  fs::path name = target.filename();
  if (name.empty()) return std::unexpected(Error::invalid_path(std::string(rel)));
  fs::path tmp = target.parent_path() / internal::temporary_name(name.native(), util::new_ulid());

  if (injected_write_fault()) return fail(EIO);
  FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(errno);
  // From here on every failure removes the temporary file; the name is ours alone.
  const auto fail_removing = [&](int err) {
    (void)::unlink(tmp.c_str());  // A file that cannot be removed is hidden; the rescan retries.
    return std::unexpected(write_error(err));
  };
  if (exact_mode) {
    if (injected_write_fault()) return fail_removing(EIO);
    if (::fchmod(fd.get(), mode) != 0) return fail_removing(errno);
  }

  std::string_view left = bytes;
  while (!left.empty()) {
    if (injected_write_fault()) return fail_removing(EIO);
    ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_removing(errno);
    }
    left.remove_prefix(static_cast<size_t>(n));
  }

  if (injected_write_fault()) return fail_removing(EIO);
  if (::fsync(fd.get()) != 0) return fail_removing(errno);
  if (injected_write_fault()) return fail_removing(EIO);
  if (fd.close() != 0) return fail_removing(errno);
  return tmp;
}

// How long a write waits for another program to release the write lock. A holder keeps it
// for a comparison and a rename, milliseconds even on a loaded machine.
constexpr int kWriteLockWaitMs = 5000;

// The cortex's write lock (see the design notes): held while it lives. Taken with a deadline,
// so a program of ours that holds it and never lets go (hung, stopped in a debugger) fails
// every other write with a message instead of making it wait for ever; a dead holder never
// blocks, as the kernel drops its flock. A lock file that cannot be opened for writing (a
// read-only data folder) is locked through a read-only descriptor, which flock accepts; with
// no lock file at all the write goes ahead unlocked: the lock only orders our own programs'
// renames, and a write that can happen should.
class WriteLock {
 public:
  [[nodiscard]] static Result<WriteLock> take(const fs::path& data_dir) {
    const fs::path file = data_dir / "write.lock";
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    WriteLock lock(fd);
    if (fd < 0) return lock;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kWriteLockWaitMs);
    // Short naps first: the lock is normally held only for a comparison and a rename.
    auto nap = std::chrono::microseconds(200);
    for (;;) {
      if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return lock;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) return lock;  // A lock that cannot be taken at all orders nothing.
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected(Error::io(
            "another program holds the cortex's write lock (.quorvane/write.lock); the change "
            "was not saved, try again once that program is done",
            EWOULDBLOCK));
      }
      std::this_thread::sleep_for(nap);
      nap = std::min<std::chrono::microseconds>(nap * 2, std::chrono::milliseconds(20));
    }
  }
  WriteLock(WriteLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  WriteLock& operator=(WriteLock&&) = delete;
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  ~WriteLock() {
    if (fd_ >= 0) (void)::close(fd_);  // Releases the lock; nothing was written through it.
  }

 private:
  explicit WriteLock(int fd) : fd_(fd) {}
  int fd_;
};

// Gives the finished temporary file the target's name unless that name is taken, in one
// step: renameat2 with RENAME_NOREPLACE, or, where the file system refuses the flag, link
// (which never replaces either) followed by removing the temporary name. 0 or an errno value;
// EEXIST when the name is taken.
int link_without_replacing(const fs::path& tmp, const fs::path& target) {
  if (!internal::g_force_link_create.load()) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  }
  if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
  // The note is in place under its name; a temporary name left behind is hidden and harmless.
  (void)::unlink(tmp.c_str());
  return 0;
}

// Whether dst is src's own entry under another letter case, as a file system that ignores case
// reports it: the same file, and names equal but for case. A second hard link of the same file
// under another name is not: renaming onto it would do nothing at all.
bool same_entry_other_case(const fs::path& src, const fs::path& dst) {
  struct stat a;
  struct stat b;
  if (::lstat(src.c_str(), &a) != 0 || ::lstat(dst.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         util::to_lower(src.native()) == util::to_lower(dst.native());
}

// Moves src to dst unless dst is taken, in one step (renameat2 with RENAME_NOREPLACE). 0 or an
// errno value; EEXIST when dst names anything, a dangling link included, other than src's own
// entry under another letter case. Where the file system refuses the flag: a file is linked
// under the new name (link never replaces) and its old name removed; a folder, which cannot be
// linked, is renamed only after the name was seen free, and rename(2) could then replace at
// most an empty folder, never a file or anything inside a folder. A file system with neither
// the flag nor hard links gets the same look-then-rename.
int move_without_replacing(const fs::path& src, const fs::path& dst) {
  const auto plain_rename = [&] { return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : errno; };
  const auto refused = [](int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; };
  if (!internal::g_force_rename_fallback.load()) {
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err == EEXIST) return same_entry_other_case(src, dst) ? plain_rename() : EEXIST;
    if (!refused(err)) return err;
  }
  struct stat st;
  if (::lstat(src.c_str(), &st) != 0) return errno;
  const auto look_then_rename = [&] {
    struct stat taken;
    if (::lstat(dst.c_str(), &taken) == 0 && !same_entry_other_case(src, dst)) return EEXIST;
    return plain_rename();
  };
  if (S_ISDIR(st.st_mode)) return look_then_rename();
  if (::link(src.c_str(), dst.c_str()) == 0) {
    // Both names hold the file now; removing the old one finishes the move. Should that fail,
    // the file is still there under both names and nothing is lost.
    if (::unlink(src.c_str()) != 0) return errno;
    return 0;
  }
  const int err = errno;
  if (err == EEXIST) return same_entry_other_case(src, dst) ? plain_rename() : EEXIST;
  if (err == EPERM || refused(err) || err == EMLINK) return look_then_rename();
  return err;
}

}  // namespace

bool folder_is_read_only(const fs::path& folder) {
  // Asked of the file system with the process's own rights.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EROFS || errno == EACCES || errno == EPERM;
}

Error read_only_data_folder() {
  // The same text as index::Index::read_only_folder, which opening the index gives: keep them
  // alike.
  return Error::io(
      "the cortex's data folder (.quorvane) is read-only, so nothing in this cortex can be "
      "changed",
      EROFS);
}

Result<void> Cortex::require_writable_data() const {
  if (folder_is_read_only(data_dir())) return std::unexpected(read_only_data_folder());
  return {};
}

Result<void> Cortex::write_bytes(std::string_view rel, std::string_view bytes) const {
  auto written = replace(rel, bytes, nullptr);
  if (!written) return std::unexpected(std::move(written).error());
  return {};
}

Result<bool> Cortex::replace_if_unchanged(std::string_view rel, std::string_view expected,
                                          std::string_view bytes) const {
  return replace(rel, bytes, &expected);
}

Result<bool> Cortex::replace(std::string_view rel, std::string_view bytes,
                             const std::string_view* expected) const {
  fs::path target = QV_TRY(confine(rel));
  QV_TRY(require_writable_data());
  const auto fail = [](int err) { return std::unexpected(write_error(err)); };

  // Invariant 4: carry an existing note's permission bits over. The folder may not exist
  // yet, which is fine: the target then does not exist either.
  std::optional<mode_t> keep_mode;
  if (injected_write_fault()) return fail(EIO);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    keep_mode = st.st_mode & 0777;
  } else if (errno != ENOENT && errno != ENOTDIR) {
    return fail(errno);
  } else if (expected != nullptr) {
    return false;  // Gone since it was read.
  }

  fs::path tmp =
      QV_TRY(write_temporary(target, rel, bytes, keep_mode.value_or(0666), keep_mode.has_value()));
  const auto fail_removing = [&](int err) {
    (void)::unlink(tmp.c_str());  // A file that cannot be removed is hidden; the rescan retries.
    return std::unexpected(write_error(err));
  };

  auto lock = WriteLock::take(data_dir());
  if (!lock) {
    (void)::unlink(tmp.c_str());  // Ours alone, and never shown to anyone.
    return std::unexpected(std::move(lock).error());
  }
  if (expected != nullptr) {
    // The comparison right before the rename, under the write lock.
    auto now = read_all(target, rel);
    if (!now || *now != *expected) {
      (void)::unlink(tmp.c_str());  // Ours alone, and never shown to anyone.
      if (!now && !now.error().is(ErrorKind::NotFound)) return std::unexpected(now.error());
      return false;
    }
  }
  // Invariant 1: the one step that changes the target.
  if (injected_write_fault()) return fail_removing(EIO);
  if (::rename(tmp.c_str(), target.c_str()) != 0) return fail_removing(errno);
  return true;
}

Result<Cortex::ReadText> Cortex::read_with_identity(std::string_view rel) const {
  fs::path path = QV_TRY(resolve(rel));
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::unexpected(Error::not_found(std::string(rel)));
    return std::unexpected(Error::from_errno(errno));
  }
  ReadText out;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) break;
    out.text.append(buf, static_cast<size_t>(n));
  }
  if (!util::valid_utf8(out.text)) {
    return std::unexpected(Error::io("file is not valid UTF-8", EILSEQ));
  }
  // Taken after the read: a file replaced by rename keeps what its descriptor shows, and a
  // file written in place changes its time or size with the write.
  struct stat st;
  if (::fstat(fd.get(), &st) == 0) out.identity = identity_of(st);
  return out;
}

std::optional<FileIdentity> Cortex::identity(std::string_view rel) const {
  auto path = resolve(rel);
  if (!path) return std::nullopt;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return std::nullopt;
  return identity_of(st);
}

Result<void> Cortex::create_bytes(std::string_view rel, std::string_view bytes) const {
  fs::path target = QV_TRY(confine(rel));
  QV_TRY(require_writable_data());
  // A taken name is known before any byte is written in the common case; the final step
  // checks again, since another writer may take it meanwhile.
  struct stat st;
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(Error::from_errno(EEXIST));

  fs::path tmp = QV_TRY(write_temporary(target, rel, bytes, 0666, false));
  int err = injected_write_fault() ? EIO : link_without_replacing(tmp, target);
  if (err != 0) {
    // The temporary file is ours alone; removing it leaves the folder as it was.
    (void)::unlink(tmp.c_str());  // Failing to remove a hidden file changes nothing visible.
    return std::unexpected(write_error(err));
  }
  return {};
}

bool Cortex::exists(std::string_view rel) const {
  auto path = resolve(rel);
  if (!path) return false;
  struct stat st;
  return ::stat(path->c_str(), &st) == 0;
}

Result<void> Cortex::rename(std::string_view from, std::string_view to) const {
  fs::path src = QV_TRY(confine(from));
  fs::path dst = QV_TRY(confine(to));
  QV_TRY(require_writable_data());
  std::error_code ec;
  fs::create_directories(dst.parent_path(), ec);
  if (ec) return std::unexpected(io_error(ec));
  // Under the write lock, so no compare-and-swap of ours lands between its comparison and this.
  const WriteLock lock = QV_TRY(WriteLock::take(data_dir()));
  if (auto hook = internal::g_on_rename.load()) hook(to);
  const int err = move_without_replacing(src, dst);
  if (err == 0) return {};
  if (err == ENOENT) return std::unexpected(Error::not_found(std::string(from)));
  if (err == EEXIST) {
    return std::unexpected(Error::io(fmt::format("{} already exists", to), EEXIST));
  }
  return std::unexpected(Error::from_errno(err));
}

namespace {

std::optional<FileStamp> stamp_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  std::int64_t ns = 0;
  if (__builtin_mul_overflow(static_cast<std::int64_t>(st.st_mtim.tv_sec), 1'000'000'000LL, &ns) ||
      __builtin_add_overflow(ns, static_cast<std::int64_t>(st.st_mtim.tv_nsec), &ns)) {
    return std::nullopt;
  }
  return FileStamp{ns, static_cast<std::int64_t>(st.st_size)};
}

// The walk of walk_files over raw directory listings: each folder is opened relative to its
// parent's descriptor (never through a link), entry types come from the listing where the
// file system gives them, and a Markdown file is stamped with fstatat on its folder. `rel` is
// the folder's cortex-relative path, spelt as Cortex::relative spells it.
// Removes name from the folder dir_fd when it is a regular file named as our atomic writes
// name their temporary files, with a ULID time before before_ms. Only names of our own making
// go: another program's hidden file is its own business, and a recent one may belong to a
// write still running.
void remove_if_stale_temporary(int dir_fd, const char* name, std::int64_t before_ms) {
  const auto made_ms = internal::temporary_name_time_ms(name);
  if (!made_ms || *made_ms >= before_ms) return;
  struct stat st;
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  // A file that cannot be removed is tried again at the next scan.
  (void)::unlinkat(dir_fd, name, 0);
}

// One entry of a listed folder: a Markdown file is stamped and added to out; a folder is
// opened (relative to dir_fd, never through a link) and handed to enter with its rel. A note
// or folder whose name is not UTF-8 has no rel: it is left out and its name, shown with
// U+FFFD, goes to unnamed.
template <class Enter>
void visit_entry(int dir_fd, const dirent* entry, const std::string& rel,
                 std::optional<std::int64_t> stale_before_ms, Cortex::Listing& out,
                 Enter&& enter) {
  const std::string_view name = entry->d_name;
  if (name == "." || name == "..") return;
  if (internal::is_hidden_name(name)) {
    if (stale_before_ms) remove_if_stale_temporary(dir_fd, entry->d_name, *stale_before_ms);
    return;
  }
  unsigned char type = entry->d_type;
  struct stat st;
  bool have_stat = false;
  if (type == DT_UNKNOWN) {
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    have_stat = true;
    type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
  }
  std::string child = rel;
  if (!child.empty()) child += '/';
  if (!util::valid_utf8(name)) {
    // No cortex path can name it: a path without this part would name its folder instead.
    if (type == DT_DIR || (type == DT_REG && internal::has_md_extension(name) &&
                           folder_of(child + "x") != Folder::Assets)) {
      out.unnamed.push_back(child + util::lossy(name));
    }
    return;
  }
  child += name;
  if (type == DT_DIR) {
    const int fd = ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) enter(fd, std::move(child));
  } else if (type == DT_REG) {
    if (!internal::has_md_extension(name)) return;
    // Markdown files among the attachments are attachments, not notes.
    if (folder_of(child) == Folder::Assets) return;
    if (!have_stat && ::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      out.notes.push_back({std::move(child), std::nullopt});
      return;
    }
    // A file replaced by another kind of entry since the listing is not a note any more.
    if (!S_ISREG(st.st_mode)) return;
    out.notes.push_back({std::move(child), stamp_of(st)});
  }
}

// Lists the folder dir_fd (whose rel is `rel`) and everything below it, depth first in
// listing order; closes dir_fd.
void walk_notes(int dir_fd, const std::string& rel, std::optional<std::int64_t> stale_before_ms,
                Cortex::Listing& out) {
  DIR* dir = ::fdopendir(dir_fd);
  if (dir == nullptr) {
    ::close(dir_fd);
    return;
  }
  while (const dirent* entry = ::readdir(dir)) {
    visit_entry(dir_fd, entry, rel, stale_before_ms, out, [&](int fd, std::string child) {
      walk_notes(fd, child, stale_before_ms, out);
    });
  }
  ::closedir(dir);
}

// Threads that list top-level folders, at most: the walk waits on the file system's metadata,
// so a few threads shorten it without taking much of the processor.
constexpr std::size_t kWalkThreads = 4;

}  // namespace

std::vector<Cortex::ListedNote> Cortex::markdown_files_with_stamps(
    std::optional<std::int64_t> remove_temporaries_before_ms) const {
  return markdown_listing(remove_temporaries_before_ms).notes;
}

Cortex::Listing Cortex::markdown_listing(
    std::optional<std::int64_t> remove_temporaries_before_ms) const {
  Listing out;
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return out;
  DIR* root = ::fdopendir(fd);
  if (root == nullptr) {
    ::close(fd);
    return out;
  }
  // The root's files and its folders' listings in the root's listing order: each folder is
  // a part of its own, listed on a helper thread, and the parts are joined in order at the
  // end, so the result is the same as one walk's.
  struct Part {
    Listing notes;
    int dir_fd = -1;  // a folder still to list
    std::string rel;
  };
  std::deque<Part> parts(1);  // a deque: adding a part keeps the others where they are
  std::size_t folders = 0;
  const std::string top;
  while (const dirent* entry = ::readdir(root)) {
    Listing& files = parts.back().notes;
    visit_entry(fd, entry, top, remove_temporaries_before_ms, files,
                [&](int dir_fd, std::string child) {
                  parts.push_back(Part{{}, dir_fd, std::move(child)});
                  parts.emplace_back();
                  ++folders;
                });
  }
  ::closedir(root);

  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < parts.size(); i = next++) {
      Part& part = parts[i];
      if (part.dir_fd < 0) continue;
      walk_notes(part.dir_fd, part.rel, remove_temporaries_before_ms, part.notes);
      part.dir_fd = -1;
    }
  };
  {
    const std::size_t threads =
        std::min({kWalkThreads, folders, std::size_t{std::thread::hardware_concurrency()}});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        helpers.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // No thread to spare: this thread lists the rest.
      }
    }
    work();
  }  // The helpers join here.

  std::size_t total = 0;
  for (const Part& part : parts) total += part.notes.notes.size();
  out.notes.reserve(total);
  for (Part& part : parts) {
    std::move(part.notes.notes.begin(), part.notes.notes.end(), std::back_inserter(out.notes));
    std::move(part.notes.unnamed.begin(), part.notes.unnamed.end(),
              std::back_inserter(out.unnamed));
  }
  return out;
}

std::optional<FileStamp> Cortex::stamp(std::string_view rel) const {
  auto path = resolve(rel);
  if (!path) return std::nullopt;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

std::vector<std::string> Cortex::files_under(std::string_view rel) const {
  std::vector<std::string> out;
  auto start = resolve(rel);
  if (!start) return out;
  auto keep = [&](const fs::path& file) {
    if (auto r = relative(file)) out.push_back(std::move(*r));
  };
  // The start is visited whatever its name: a folder in the trash begins with ".trash".
  std::error_code ec;
  fs::file_status st = fs::symlink_status(*start, ec);
  if (ec) return out;
  if (fs::is_directory(st)) {
    walk_files(*start, keep);
  } else if (fs::is_regular_file(st)) {
    keep(*start);
  }
  return out;
}

std::vector<std::string> Cortex::markdown_files() const {
  std::vector<std::string> out;
  auto keep = [&](const fs::path& file) {
    if (!internal::has_md_extension(file.filename().native())) return;
    auto r = relative(file);
    // Markdown files among the attachments are attachments, not notes.
    if (r && folder_of(*r) != Folder::Assets) out.push_back(std::move(*r));
  };
  walk_files(root_, keep);
  return out;
}

fs::path Cortex::data_dir() const { return root_ / ".quorvane"; }

}  // namespace quorvane
