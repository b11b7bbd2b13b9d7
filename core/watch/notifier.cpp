// The debounced change notifier over inotify.
//
// NOTES ON THE DESIGN OF THE NOTIFIER
//
// inotify watches single folders, not trees, and names a changed entry only relative to the
// watched folder (by watch descriptor plus name). The event loop therefore keeps its own map
// between watch descriptors and the folders' current absolute paths, grows it as folders
// appear and shrinks it as they leave. The debouncer turns the stream of paths into batches.
//
// Threads and who touches what:
//   - The event loop thread alone owns the inotify descriptor's reads and the folder map
//     (EventLoop). Before it starts, `start` builds that map on the caller's thread; handing
//     the EventLoop to the new thread orders the two.
//   - NotifierState::queue is touched only under NotifierState::mutex, by both threads.
//   - The handler runs only on the debouncer thread, never with the mutex held, and only
//     while `stopping` is false.
//
// Invariants (checked by EventLoop::check_invariants in debug builds):
//   1. path_of_wd_ and wd_of_path_ are each other's inverse: a watched folder has exactly one
//      path, and a path at most one watch.
//   2. A folder is watched before its entries are listed. An entry created in between is
//      then listed, or reported by an event, or both (the queue folds duplicates): it is
//      never missed. Events inside a folder before its watch existed are lost for good, which
//      is why a new folder's entries are all reported as changed.
//   3. A folder that leaves its path (moved away or deleted) loses its watch and map entries,
//      with those of every folder below, while the event that says so is handled. No later
//      event can be reported under a stale path. Should it reappear inside the tree, it is
//      walked afresh like a new folder.
//   4. On a queue overflow the tree is walked again: folders created during the loss get
//      watched, and watches whose folders were not met again are removed, which restores 3.
//   5. No folder below the root whose name begins with "." is watched, nor anything inside
//      it. The receivers keep their own data there (an index database whose journal changes
//      on every write, a trash, version-control folders) and never act on it, so watching
//      those would only wake the debouncer for nothing. Such a folder is still reported as an
//      entry of its parent when it appears, leaves or is renamed; renamed to a plain name, it
//      is walked like any new folder.
//
// Life of a notifier:
//
//   start ──► running ──stop()──► stopping ──both threads ended──► gone
//                │                    ▲
//                └─ read fails ───────┘ (a Failure is delivered; the debouncer keeps
//                                        running until stop)
//
// `stop` sets `stopping` under the mutex, wakes the event loop through its eventfd and the
// debouncer through the condition variable, then joins both. When it runs on one of the two
// threads (only the debouncer runs foreign code, the handler), that thread is detached
// instead; it keeps the shared state alive through its own shared_ptr and ends as soon as
// the handler call returns, without another call because `stopping` is set.
#include "core/watch/notifier.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/watch/internal/debounce_queue.h"
#include "core/watch/internal/inotify_calls.h"

namespace quorvane::watch {
namespace internal {

namespace {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) (void)::close(fd_);  // Nothing was written through these descriptors.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

struct NotifierState {
  NotifierState(Clock::duration debounce, Handler h) : handler(std::move(h)), queue(debounce) {}

  // Constant after start.
  const Handler handler;
  UniqueFd inotify;
  UniqueFd wake;  // eventfd; readable once stop has been asked for

  std::mutex mutex;
  std::condition_variable cv;
  DebounceQueue queue;  // guarded by mutex
  // Set under mutex (so the debouncer cannot miss the wake-up), read anywhere.
  std::atomic<bool> stopping{false};
};

namespace {

// Folders are watched for every change to their entries and for their own end. IN_ONLYDIR
// makes a path that was replaced by a file fail instead of watching the file, IN_EXCL_UNLINK
// spares us events from files that are already deleted but still open.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                        IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF |
                                        IN_MOVE_SELF | IN_ONLYDIR | IN_EXCL_UNLINK;

std::string os_text(int errno_value) { return Error::from_errno(errno_value).text(); }

std::string join(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

// ENOSPC from inotify_add_watch means the per-user watch table is full, not a full disk; the
// system's own text for it would send people looking in the wrong place.
Error watch_failure(const std::string& path, int errno_value) {
  if (errno_value == ENOSPC) {
    return Error::io(fmt::format("couldn't watch {}: the limit of inotify watches is reached "
                                 "(fs.inotify.max_user_watches)",
                                 path),
                     errno_value);
  }
  return Error::io(fmt::format("couldn't watch {}: {}", path, os_text(errno_value)), errno_value);
}

// A folder that vanished or was replaced by a file or a link between being seen and being
// watched or opened; the event of its parent reports that change.
bool is_race(int errno_value) {
  return errno_value == ENOENT || errno_value == ENOTDIR || errno_value == ELOOP;
}

// Invariant 5: hidden folders below the root are left unwatched.
bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

bool same_inode(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whatever one read of the inotify descriptor (or the first walk) produced, handed to the
// queue in one go so that the mutex is taken once per read.
struct Found {
  std::vector<std::string> changed;
  std::vector<Error> failures;
  bool overflow = false;
};

class EventLoop {
 public:
  EventLoop(std::shared_ptr<NotifierState> state, std::string root)
      : state_(std::move(state)), root_(std::move(root)) {}

  // Watches the root and every folder below it. Only a failure to watch the root itself is
  // returned; those of folders below become Failure batches.
  [[nodiscard]] Result<void> watch_root() {
    int wd = add_watch(state_->inotify.get(), root_.c_str(), kFolderEvents);
    if (wd < 0) return std::unexpected(watch_failure(root_, errno));
    (void)register_watch(wd, root_);  // The first watch; nothing can alias it.
    Found found;
    add_tree(root_, Report::Nothing, found, nullptr);
    check_invariants();
    publish(found);
    return {};
  }

  // Reads events until stop is asked for, or until reading fails for good.
  void run() {
    // Large enough for hundreds of events per read; aligned for the event records.
    alignas(inotify_event) char buf[64 * 1024];
    pollfd fds[2] = {{state_->inotify.get(), POLLIN, 0}, {state_->wake.get(), POLLIN, 0}};
    while (!state_->stopping.load()) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        fail("couldn't wait for file events", errno);
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
        fail("the inotify descriptor failed", EIO);
        return;
      }
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t len = ::read(state_->inotify.get(), buf, sizeof buf);
      if (len < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        fail("couldn't read file events", errno);
        return;
      }
      Found found;
      for (ssize_t at = 0; at < len;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        handle(*ev, found);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
      if (found.overflow) resync(found);
      check_invariants();
      publish(found);
    }
  }

 private:
  enum class Report { Nothing, Entries };

  void handle(const inotify_event& ev, Found& found) {
    if ((ev.mask & IN_Q_OVERFLOW) != 0) {
      found.overflow = true;
      return;
    }
    auto it = path_of_wd_.find(ev.wd);
    if ((ev.mask & IN_IGNORED) != 0) {
      // The kernel removed the watch (folder deleted, file system unmounted, or our own
      // inotify_rm_watch). A descriptor we already dropped is no longer in the map.
      if (it != path_of_wd_.end()) {
        wd_of_path_.erase(it->second);
        path_of_wd_.erase(it);
      }
      return;
    }
    // Events still buffered for a folder dropped earlier in this read: its path is stale.
    if (it == path_of_wd_.end()) return;
    // A copy: the map may change below.
    const std::string dir = it->second;

    if (ev.len == 0 || ev.name[0] == '\0') {
      // An event about a watched folder itself. Its parent's watch reports the same change
      // with a name, except for the root, which has no watched parent.
      if (dir == root_ && (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
        const char* what = (ev.mask & IN_MOVE_SELF) != 0 ? "moved" : "deleted";
        found.failures.push_back(
            Error::io(fmt::format("stopped watching: the watched folder {} was {}", root_, what)));
        // Below a moved root every path we know is stale; below a deleted one nothing is left.
        drop_subtree(root_);
      }
      return;
    }

    std::string path = join(dir, ev.name);
    if ((ev.mask & IN_ISDIR) != 0) {
      if ((ev.mask & (IN_MOVED_FROM | IN_DELETE)) != 0) drop_subtree(path);
      if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
        found.changed.push_back(path);
        if (!is_hidden(ev.name)) add_tree(path, Report::Entries, found, nullptr);
        return;
      }
    }
    found.changed.push_back(std::move(path));
  }

  // Watches `top` and every real folder below it that is not hidden (links are not
  // followed; `top` itself is taken whatever its name). With
  // Report::Entries every entry found below `top` is reported as changed. With `seen`, the
  // watch descriptors met are collected.
  void add_tree(const std::string& top, Report report, Found& found,
                std::unordered_set<int>* seen) {
    std::vector<std::string> stack{top};
    while (!stack.empty()) {
      std::string dir = std::move(stack.back());
      stack.pop_back();
      const bool is_root = dir == root_;
      // The root is taken as given, even through a link; anything below must be a real folder.
      std::uint32_t mask = kFolderEvents | (is_root ? 0 : IN_DONT_FOLLOW);
      int wd = add_watch(state_->inotify.get(), dir.c_str(), mask);
      if (wd < 0) {
        int e = errno;
        if (!is_race(e)) found.failures.push_back(watch_failure(dir, e));
        continue;
      }
      if (seen != nullptr) seen->insert(wd);
      if (!register_watch(wd, dir)) continue;

      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (is_root ? 0 : O_NOFOLLOW);
      UniqueFd fd(::open(dir.c_str(), flags));
      if (!fd) {
        int e = errno;
        if (!is_race(e)) {
          found.failures.push_back(
              Error::io(fmt::format("couldn't list {}: {}", dir, os_text(e)), e));
        }
        continue;
      }
      DIR* listing = ::fdopendir(fd.get());
      if (listing == nullptr) {
        int e = errno;
        found.failures.push_back(
            Error::io(fmt::format("couldn't list {}: {}", dir, os_text(e)), e));
        continue;
      }
      (void)fd.release();  // Now owned by `listing`.
      while (const dirent* entry = ::readdir(listing)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = join(dir, name);
        bool is_dir = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_dir = ::fstatat(::dirfd(listing), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                   S_ISDIR(st.st_mode);
        }
        if (report == Report::Entries) found.changed.push_back(path);
        if (is_dir && !is_hidden(name)) stack.push_back(std::move(path));
      }
      (void)::closedir(listing);  // A read-only listing; closing cannot lose anything.
    }
  }

  // Records that `wd` watches the folder at `path`. Returns whether the folder's entries
  // should be walked: not when the same folder is already watched under another path that
  // still leads to it (a bind mount inside the tree), which also keeps a mount loop from
  // being walked forever.
  bool register_watch(int wd, const std::string& path) {
    auto it = path_of_wd_.find(wd);
    if (it != path_of_wd_.end()) {
      if (it->second == path) return true;
      if (same_inode(it->second, path)) return false;
      // The folder moved while its events were lost (an overflow): its old path is stale.
      wd_of_path_.erase(it->second);
      it->second = path;
    } else {
      path_of_wd_.emplace(wd, path);
    }
    auto [pit, inserted] = wd_of_path_.try_emplace(path, wd);
    if (!inserted && pit->second != wd) {
      // Another folder held this path before (replaced while its events were lost). Its
      // watch would only ever report under a wrong path.
      (void)inotify_rm_watch(state_->inotify.get(), pit->second);  // It may be gone already.
      path_of_wd_.erase(pit->second);
      pit->second = wd;
    }
    return true;
  }

  // Stops watching the folder at `path` and every folder below it.
  void drop_subtree(const std::string& path) {
    std::vector<std::pair<std::string, int>> dropped;
    if (auto it = wd_of_path_.find(path); it != wd_of_path_.end()) dropped.emplace_back(*it);
    // Map order puts "a/b-c" between "a/b" and "a/b/c", so the folder itself and its
    // descendants ("a/b/" prefix) are collected separately.
    const std::string prefix = join(path, "");
    for (auto it = wd_of_path_.lower_bound(prefix);
         it != wd_of_path_.end() && it->first.starts_with(prefix); ++it) {
      dropped.emplace_back(*it);
    }
    for (const auto& [p, wd] : dropped) {
      // Fails with EINVAL when the kernel already removed it (a deleted folder).
      (void)inotify_rm_watch(state_->inotify.get(), wd);
      path_of_wd_.erase(wd);
      wd_of_path_.erase(p);
    }
  }

  // After lost events: watch what appeared meanwhile and drop watches whose folders are no
  // longer where the map says. The receiver rescans, so nothing is reported here.
  void resync(Found& found) {
    std::unordered_set<int> seen;
    add_tree(root_, Report::Nothing, found, &seen);
    std::vector<std::pair<int, std::string>> gone;
    for (const auto& [wd, path] : path_of_wd_) {
      if (!seen.contains(wd)) gone.emplace_back(wd, path);
    }
    for (const auto& [wd, path] : gone) {
      (void)inotify_rm_watch(state_->inotify.get(), wd);  // It may be gone already.
      path_of_wd_.erase(wd);
      wd_of_path_.erase(path);
    }
  }

  // Reading failed in a way that retrying will not mend: say so and end the loop.
  void fail(const char* what, int errno_value) {
    Found found;
    found.failures.push_back(
        Error::io(fmt::format("stopped watching {}: {}: {}", root_, what, os_text(errno_value)),
                  errno_value));
    publish(found);
  }

  void publish(Found& found) {
    if (found.changed.empty() && found.failures.empty() && !found.overflow) return;
    const auto now = Clock::now();
    bool wake = !found.failures.empty();
    {
      std::lock_guard lock(state_->mutex);
      // A waiting debouncer has a wake-up time no later than anything added now; only an
      // idle one, or a failure (delivered at once), needs a nudge.
      wake = wake || state_->queue.empty();
      for (const auto& path : found.changed) state_->queue.add_change(path, now);
      if (found.overflow) state_->queue.add_overflow(now);
      for (const auto& f : found.failures) state_->queue.add_failure(f);
    }
    if (wake) state_->cv.notify_one();
  }

  void check_invariants() const {
#ifndef NDEBUG
    assert(path_of_wd_.size() == wd_of_path_.size());
    for (const auto& [wd, path] : path_of_wd_) {
      auto it = wd_of_path_.find(path);
      assert(it != wd_of_path_.end() && it->second == wd);
      (void)it;
    }
#endif
  }

  std::shared_ptr<NotifierState> state_;
  std::string root_;
  std::unordered_map<int, std::string> path_of_wd_;
  // Ordered, so that a folder's descendants form one range.
  std::map<std::string, int> wd_of_path_;
};

void run_debouncer(const std::shared_ptr<NotifierState>& state) {
  std::unique_lock lock(state->mutex);
  while (!state->stopping.load()) {
    auto next = state->queue.next_take();
    if (!next) {
      state->cv.wait(lock);
      continue;
    }
    auto now = Clock::now();
    if (now < *next) {
      state->cv.wait_until(lock, *next);
      continue;
    }
    std::vector<Batch> batches = state->queue.take_due(now);
    lock.unlock();
    for (auto& batch : batches) {
      // stop() sets the flag before it joins, so a stop that raced this loop still waits
      // for a call already started, and no call starts after it.
      if (state->stopping.load()) return;
      state->handler(std::move(batch));
    }
    lock.lock();
  }
}

}  // namespace
}  // namespace internal

Notifier::Notifier(std::shared_ptr<internal::NotifierState> state) : state_(std::move(state)) {}

Notifier::~Notifier() { stop(); }

Result<std::unique_ptr<Notifier>> Notifier::start(std::string_view root,
                                                  std::chrono::milliseconds debounce,
                                                  Handler handler) {
  if (root.empty() || root.front() != '/') {
    return std::unexpected(
        Error::invalid(fmt::format("the watched folder must be an absolute path: {}", root)));
  }
  if (debounce.count() < 0) {
    return std::unexpected(Error::invalid("the debounce time must not be negative"));
  }
  if (!handler) return std::unexpected(Error::invalid("the change handler is empty"));

  std::string root_path(root);
  while (root_path.size() > 1 && root_path.back() == '/') root_path.pop_back();

  auto state = std::make_shared<internal::NotifierState>(debounce, std::move(handler));
  state->inotify = internal::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state->inotify) {
    int e = errno;
    if (e == EMFILE) {
      return std::unexpected(
          Error::io("couldn't start inotify: the limit of inotify instances is reached "
                    "(fs.inotify.max_user_instances)",
                    e));
    }
    return std::unexpected(
        Error::io(fmt::format("couldn't start inotify: {}", internal::os_text(e)), e));
  }
  state->wake = internal::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->wake) {
    int e = errno;
    return std::unexpected(
        Error::io(fmt::format("couldn't start the watcher: {}", internal::os_text(e)), e));
  }

  internal::EventLoop loop(state, std::move(root_path));
  QV_TRY(loop.watch_root());

  std::unique_ptr<Notifier> notifier(new Notifier(state));
  try {
    notifier->debouncer_ = std::jthread([state] { internal::run_debouncer(state); });
    notifier->event_loop_ = std::jthread([loop = std::move(loop)]() mutable { loop.run(); });
  } catch (const std::system_error& e) {
    // The destructor of `notifier` stops whichever thread did start.
    return std::unexpected(Error::io(
        fmt::format("couldn't start the watcher's threads: {}", e.what()), e.code().value()));
  }
  return notifier;
}

void Notifier::stop() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping.store(true);
  }
  state_->cv.notify_all();
  const std::uint64_t one = 1;
  // Cannot fail short of a counter overflow; the flag above ends the loop at its next turn
  // in any case.
  (void)!::write(state_->wake.get(), &one, sizeof one);

  const auto self = std::this_thread::get_id();
  for (std::jthread* t : {&event_loop_, &debouncer_}) {
    if (!t->joinable()) continue;
    if (t->get_id() == self) {
      // Called from the handler: this thread cannot wait for itself. It ends by itself once
      // the handler returns, and holds the state it needs until then.
      t->detach();
    } else {
      t->join();
    }
  }
  state_.reset();
}

}  // namespace quorvane::watch
