#include "core/watch/notifier.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/watch/internal/inotify_calls.h"

namespace quorvane::watch {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: a batch normally arrives about one debounce time after the change.
constexpr auto kWait = seconds(5);
constexpr milliseconds kDebounce{150};

// Everything the handler received, for the test thread to wait on.
struct Recorder {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> batches;
  std::vector<Error> failures;
  int overflows = 0;
  int calls = 0;

  void record(Batch batch) {
    {
      std::lock_guard lock(mutex);
      ++calls;
      std::visit(
          [this](auto&& b) {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Changes>) {
              batches.push_back(std::move(b.paths));
            } else if constexpr (std::is_same_v<T, Overflow>) {
              ++overflows;
            } else {
              failures.push_back(std::move(b.error));
            }
          },
          std::move(batch));
    }
    cv.notify_all();
  }

  bool wait_for(const std::function<bool()>& pred, std::chrono::seconds timeout = kWait) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, pred);
  }
  // REQUIRES: mutex held.
  int batches_with(const std::string& path) const {
    return static_cast<int>(std::count_if(batches.begin(), batches.end(), [&](const auto& b) {
      return std::find(b.begin(), b.end(), path) != b.end();
    }));
  }
  bool wait_for_path(const std::string& path) {
    return wait_for([&] { return batches_with(path) > 0; });
  }
  bool seen(const std::string& path) {
    std::lock_guard lock(mutex);
    return batches_with(path) > 0;
  }
  int call_count() {
    std::lock_guard lock(mutex);
    return calls;
  }
  void clear() {
    std::lock_guard lock(mutex);
    batches.clear();
    failures.clear();
    overflows = 0;
  }
};

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// Holds the event loop inside its watch of a folder named "stall" until released, so that the
// kernel's event queue fills up behind it.
std::atomic<bool> g_stalled{false};
std::atomic<bool> g_release{false};
int add_watch_stalling(int fd, const char* path, std::uint32_t mask) {
  std::string_view p = path;
  if (p.substr(p.rfind('/') + 1) == "stall") {
    g_stalled = true;
    while (!g_release) std::this_thread::sleep_for(milliseconds(5));
  }
  return ::inotify_add_watch(fd, path, mask);
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string pattern = base + "/quorvane-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << std::strerror(errno);
    top_ = fs::canonical(pattern);
    root_ = top_ / "cortex";
    outside_ = top_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
  }
  void TearDown() override {
    g_release = true;  // A stalled event loop could not be stopped.
    notifier_.reset();
    internal::test_set_add_watch(nullptr);
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  void start(milliseconds debounce = kDebounce) {
    auto result = Notifier::start(root_.string(), debounce,
                                  [r = recorder_](Batch b) { r->record(std::move(b)); });
    ASSERT_TRUE(result.has_value()) << result.error().message();
    notifier_ = std::move(*result);
  }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  // Changes `marker` and waits for its batch: every event caused before it has been read by
  // then, and its batch has been delivered or is due with the marker's.
  void sync_on_marker(const std::string& rel = "marker.md") {
    write_file(root_ / rel, "marker");
    ASSERT_TRUE(recorder_->wait_for_path(at(rel)));
    // Paths seen just before the marker may be due a moment later than it.
    std::this_thread::sleep_for(kDebounce * 3);
  }

  fs::path top_, root_, outside_;
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::unique_ptr<Notifier> notifier_;
};

// Rewriting a file in place, as another program would, delivers its absolute path once.
TEST_F(NotifierTest, RewrittenFileIsDeliveredOnce) {
  fs::create_directories(root_ / "notes");
  write_file(root_ / "notes/a.md", "# A\n");
  start();
  write_file(root_ / "notes/a.md", "# A\n\nmore\n");
  ASSERT_TRUE(recorder_->wait_for_path(at("notes/a.md")));
  std::lock_guard lock(recorder_->mutex);
  const auto& batch = recorder_->batches.front();
  EXPECT_EQ(std::count(batch.begin(), batch.end(), at("notes/a.md")), 1);
  EXPECT_TRUE(recorder_->failures.empty());
}

// Fifty writes to one file in a quick burst arrive as one batch (with the product's debounce).
// A busy disk can hold one write back for a whole debounce time; the notifier is then right to
// deliver the burst in two parts, so such stalls of the writer are counted, not assumed away.
TEST_F(NotifierTest, BurstOfWritesIsOneBatch) {
  constexpr milliseconds kProductDebounce{300};
  start(kProductDebounce);
  const fs::path file = root_ / "burst.md";
  int stalls = 0;
  auto previous_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    const auto write_start = std::chrono::steady_clock::now();
    write_file(file, "line " + std::to_string(i) + "\n");
    // From the start of the previous write to the end of this one: the widest possible gap
    // between their events.
    if (i > 0 && std::chrono::steady_clock::now() - previous_start >= kProductDebounce) ++stalls;
    previous_start = write_start;
  }
  ASSERT_TRUE(recorder_->wait_for_path(file.string()));
  sync_on_marker();
  std::lock_guard lock(recorder_->mutex);
  if (stalls == 0) {
    EXPECT_EQ(recorder_->batches_with(file.string()), 1);
  } else {
    EXPECT_LE(recorder_->batches_with(file.string()), 1 + stalls);
  }
}

// A file written into a folder right after the folder was made is reported although the
// folder was not watched yet when the file appeared; so is one several new levels down, and
// the new folder is watched from then on.
TEST_F(NotifierTest, FilesInNewFoldersAreReported) {
  start();
  fs::create_directory(root_ / "projects");
  write_file(root_ / "projects/x.md", "x");
  fs::create_directories(root_ / "p/q/r");
  write_file(root_ / "p/q/r/deep.md", "deep");
  EXPECT_TRUE(recorder_->wait_for_path(at("projects")));
  EXPECT_TRUE(recorder_->wait_for_path(at("projects/x.md")));
  EXPECT_TRUE(recorder_->wait_for_path(at("p/q/r/deep.md")));

  write_file(root_ / "p/q/r/later.md", "later");
  EXPECT_TRUE(recorder_->wait_for_path(at("p/q/r/later.md")));
}

// Renaming a folder reports both names, and later changes inside it carry the new name only.
TEST_F(NotifierTest, RenamedFolderIsReportedAndFollowed) {
  fs::create_directories(root_ / "old/sub");
  write_file(root_ / "old/sub/a.md", "a");
  start();
  fs::rename(root_ / "old", root_ / "new");
  EXPECT_TRUE(recorder_->wait_for_path(at("old")));
  EXPECT_TRUE(recorder_->wait_for_path(at("new")));
  EXPECT_TRUE(recorder_->wait_for_path(at("new/sub/a.md")));

  recorder_->clear();
  write_file(root_ / "new/sub/b.md", "b");
  EXPECT_TRUE(recorder_->wait_for_path(at("new/sub/b.md")));
  EXPECT_FALSE(recorder_->seen(at("old/sub/b.md")));
}

// Deleting a folder with its contents reports the folder.
TEST_F(NotifierTest, DeletedFolderIsReported) {
  fs::create_directories(root_ / "gone/inner");
  write_file(root_ / "gone/inner/a.md", "a");
  start();
  fs::remove_all(root_ / "gone");
  EXPECT_TRUE(recorder_->wait_for_path(at("gone")));
  EXPECT_TRUE(recorder_->wait_for_path(at("gone/inner/a.md")));
}

// A file and a folder moved in from outside the root are reported with what the folder holds.
TEST_F(NotifierTest, MovedInFromOutsideIsReported) {
  write_file(outside_ / "x.md", "x");
  fs::create_directories(outside_ / "dir/sub");
  write_file(outside_ / "dir/sub/y.md", "y");
  start();
  fs::rename(outside_ / "x.md", root_ / "x.md");
  fs::rename(outside_ / "dir", root_ / "dir");
  EXPECT_TRUE(recorder_->wait_for_path(at("x.md")));
  EXPECT_TRUE(recorder_->wait_for_path(at("dir")));
  EXPECT_TRUE(recorder_->wait_for_path(at("dir/sub/y.md")));
  write_file(root_ / "dir/sub/z.md", "z");
  EXPECT_TRUE(recorder_->wait_for_path(at("dir/sub/z.md")));
}

// Neither a folder moved out of the root nor a folder reached through a symbolic link is
// watched: changes there are never reported under a path inside the root.
TEST_F(NotifierTest, FoldersOutsideTheRootAreNotWatched) {
  fs::create_directories(root_ / "leaving");
  write_file(root_ / "leaving/a.md", "a");
  fs::create_directories(outside_ / "linked");
  fs::create_directory_symlink(outside_ / "linked", root_ / "link");
  start();
  fs::rename(root_ / "leaving", outside_ / "left");
  ASSERT_TRUE(recorder_->wait_for_path(at("leaving")));

  write_file(outside_ / "left/a.md", "changed");
  write_file(outside_ / "left/new.md", "new");
  write_file(outside_ / "linked/b.md", "b");
  sync_on_marker();
  std::lock_guard lock(recorder_->mutex);
  for (const auto& batch : recorder_->batches) {
    for (const auto& path : batch) {
      EXPECT_TRUE(path.starts_with(root_.string() + "/")) << path;
      EXPECT_NE(path, at("leaving/a.md"));
      EXPECT_NE(path, at("leaving/new.md"));
      EXPECT_NE(path, at("link/b.md"));
    }
  }
}

// Hidden folders below the root are not watched: writes inside them (an index journal, the
// trash) never wake the handler. A hidden folder that appears is reported as an entry, but
// not what it holds; renamed to a plain name, it is watched like a new folder.
TEST_F(NotifierTest, HiddenFoldersAreNotWatched) {
  fs::create_directories(root_ / ".quorvane");
  fs::create_directories(root_ / ".trash/notes");
  start();
  for (int i = 0; i < 5; ++i) {
    write_file(root_ / ".quorvane/index.sqlite-wal", "page " + std::to_string(i));
    write_file(root_ / ".trash/notes/a.md", "trashed " + std::to_string(i));
  }
  std::this_thread::sleep_for(kDebounce * 4);
  EXPECT_EQ(recorder_->call_count(), 0);

  fs::create_directories(root_ / ".git/objects");
  write_file(root_ / ".git/objects/x", "x");
  ASSERT_TRUE(recorder_->wait_for_path(at(".git")));
  write_file(root_ / ".git/objects/y", "y");
  fs::create_directories(root_ / ".draft");
  write_file(root_ / ".draft/plan.md", "plan");
  sync_on_marker();
  fs::rename(root_ / ".draft", root_ / "draft");
  EXPECT_TRUE(recorder_->wait_for_path(at("draft")));
  EXPECT_TRUE(recorder_->wait_for_path(at("draft/plan.md")));
  write_file(root_ / "draft/later.md", "later");
  EXPECT_TRUE(recorder_->wait_for_path(at("draft/later.md")));

  std::lock_guard lock(recorder_->mutex);
  for (const auto& batch : recorder_->batches) {
    for (const auto& path : batch) {
      for (const char* hidden : {".quorvane/", ".trash/", ".git/", ".draft/"}) {
        EXPECT_FALSE(path.starts_with(at(hidden))) << path;
      }
    }
  }
}

// Once the notifier is destroyed, the handler is never called again.
TEST_F(NotifierTest, NoCallsAfterDestruction) {
  start();
  write_file(root_ / "a.md", "a");
  ASSERT_TRUE(recorder_->wait_for_path(at("a.md")));
  write_file(root_ / "b.md", "pending while stopping");
  notifier_.reset();
  const int calls = recorder_->call_count();
  write_file(root_ / "c.md", "c");
  fs::create_directory(root_ / "d");
  std::this_thread::sleep_for(kDebounce * 4);
  EXPECT_EQ(recorder_->call_count(), calls);
}

// Destroying the notifier from inside its own handler neither deadlocks nor calls the
// handler again.
TEST_F(NotifierTest, DestroyedFromItsOwnHandler) {
  auto holder = std::make_shared<std::unique_ptr<Notifier>>();
  auto holder_mutex = std::make_shared<std::mutex>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  std::promise<void> destroyed;
  auto done = destroyed.get_future();
  auto result =
      Notifier::start(root_.string(), kDebounce,
                      [holder, holder_mutex, calls,
                       p = std::make_shared<std::promise<void>>(std::move(destroyed))](Batch) {
                        if (calls->fetch_add(1) > 0) return;
                        std::unique_ptr<Notifier> self;
                        {
                          std::lock_guard lock(*holder_mutex);
                          self = std::move(*holder);
                        }
                        self.reset();  // Stops the notifier on its own debouncer thread.
                        p->set_value();
                      });
  ASSERT_TRUE(result.has_value()) << result.error().message();
  {
    std::lock_guard lock(*holder_mutex);
    *holder = std::move(*result);
  }
  write_file(root_ / "a.md", "a");
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  write_file(root_ / "b.md", "b");
  std::this_thread::sleep_for(kDebounce * 4);
  EXPECT_EQ(calls->load(), 1);
  std::lock_guard lock(*holder_mutex);
  holder->reset();  // Only when the handler never ran; it would otherwise keep itself alive.
}

// Twenty thousand files created in one burst may overrun the kernel's event queue. Either
// every file is reported, or the loss is reported so the receiver can rescan.
TEST_F(NotifierTest, ManyFilesAreAllSeenOrTheLossIsReported) {
  constexpr int kFiles = 20000;
  fs::create_directory(root_ / "many");
  start();
  for (int i = 0; i < kFiles; ++i) {
    std::string path = (root_ / "many" / ("n" + std::to_string(i) + ".md")).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  }
  auto complete = [&] {
    if (recorder_->overflows > 0) return true;
    std::set<std::string> seen;
    for (const auto& b : recorder_->batches) seen.insert(b.begin(), b.end());
    for (int i = 0; i < kFiles; ++i) {
      if (!seen.contains(at("many/n" + std::to_string(i) + ".md"))) return false;
    }
    return true;
  };
  EXPECT_TRUE(recorder_->wait_for(complete, seconds(60)));
  std::lock_guard lock(recorder_->mutex);
  EXPECT_TRUE(recorder_->failures.empty());
}

int max_queued_events() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  int n = 0;
  in >> n;
  return n;
}

// When the kernel's queue overflows, the loss is delivered as Overflow, and folders made
// while events were lost are watched afterwards.
TEST_F(NotifierTest, OverflowIsReportedAndFoldersMadeMeanwhileAreWatched) {
  const int limit = max_queued_events();
  if (limit <= 0 || limit > 200000) GTEST_SKIP() << "event queue limit " << limit;
  g_stalled = false;
  g_release = false;
  internal::test_set_add_watch(&add_watch_stalling);
  fs::create_directory(root_ / "many");
  start();
  fs::create_directory(root_ / "stall");
  const auto give_up = std::chrono::steady_clock::now() + kWait;
  while (!g_stalled && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(g_stalled);
  // Each file costs at least one queued event (its creation).
  for (int i = 0; i <= limit; ++i) {
    std::string path = (root_ / "many" / ("n" + std::to_string(i))).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
  fs::create_directory(root_ / "during");
  write_file(root_ / "during/x.md", "x");
  g_release = true;

  ASSERT_TRUE(recorder_->wait_for([&] { return recorder_->overflows > 0; }, seconds(30)));
  write_file(root_ / "during/y.md", "y");
  EXPECT_TRUE(recorder_->wait_for_path(at("during/y.md")));
  std::lock_guard lock(recorder_->mutex);
  EXPECT_TRUE(recorder_->failures.empty());
}

// The root must be an existing folder given as an absolute path; what cannot be watched
// fails the start with an error and leaves nothing running.
TEST_F(NotifierTest, StartFailsWhenTheRootCannotBeWatched) {
  write_file(root_ / "file.md", "not a folder");
  struct Case {
    std::string root;
    ErrorKind kind;
    std::string message_start;
  };
  const Case cases[] = {
      {at("missing"), ErrorKind::Io, "io error: couldn't watch " + at("missing")},
      {at("file.md"), ErrorKind::Io, "io error: couldn't watch " + at("file.md")},
      {"relative/cortex", ErrorKind::Invalid, "invalid input: "},
      {"", ErrorKind::Invalid, "invalid input: "},
  };
  for (const auto& c : cases) {
    auto result = Notifier::start(c.root, kDebounce, [](Batch) {});
    ASSERT_FALSE(result.has_value()) << c.root;
    EXPECT_EQ(result.error().kind(), c.kind) << c.root;
    EXPECT_TRUE(result.error().message().starts_with(c.message_start)) << result.error().message();
  }
  auto no_handler = Notifier::start(root_.string(), kDebounce, Handler{});
  ASSERT_FALSE(no_handler.has_value());
  EXPECT_EQ(no_handler.error().kind(), ErrorKind::Invalid);
}

// Stands in for a full watch table on every folder whose name starts with "full".
int add_watch_failing_full(int fd, const char* path, std::uint32_t mask) {
  std::string_view p = path;
  std::string_view name = p.substr(p.rfind('/') + 1);
  if (name.starts_with("full")) {
    errno = ENOSPC;
    return -1;
  }
  return ::inotify_add_watch(fd, path, mask);
}

// A folder that cannot be watched is reported as a failure, folded per kind, and the
// notifier keeps reporting everything else.
TEST_F(NotifierTest, WatchFailureIsReportedAndWatchingGoesOn) {
  fs::create_directories(root_ / "full-at-start");
  internal::test_set_add_watch(&add_watch_failing_full);
  start();
  ASSERT_TRUE(recorder_->wait_for([&] { return !recorder_->failures.empty(); }));
  {
    std::lock_guard lock(recorder_->mutex);
    const Error& e = recorder_->failures.front();
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_EQ(e.code(), ENOSPC);
    EXPECT_TRUE(e.message().starts_with("io error: couldn't watch " + at("full-at-start") +
                                        ": the limit of inotify watches is reached"))
        << e.message();
  }
  recorder_->clear();
  fs::create_directory(root_ / "full-later");
  fs::create_directories(root_ / "fine");
  write_file(root_ / "fine/a.md", "a");
  EXPECT_TRUE(recorder_->wait_for([&] { return !recorder_->failures.empty(); }));
  EXPECT_TRUE(recorder_->wait_for_path(at("full-later")));
  EXPECT_TRUE(recorder_->wait_for_path(at("fine/a.md")));
  write_file(root_ / "fine/b.md", "b");
  EXPECT_TRUE(recorder_->wait_for_path(at("fine/b.md")));
}

// Deleting the watched root itself is a failure: nothing under it can be reported any more.
TEST_F(NotifierTest, DeletedRootIsReportedAsFailure) {
  start();
  fs::remove_all(root_);
  ASSERT_TRUE(recorder_->wait_for([&] { return !recorder_->failures.empty(); }));
  std::lock_guard lock(recorder_->mutex);
  EXPECT_EQ(recorder_->failures.front().message(),
            "io error: stopped watching: the watched folder " + root_.string() + " was deleted");
}

}  // namespace
}  // namespace quorvane::watch
