#include "core/facade/quorvane.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/change_handler.h"
#include "core/index/note_summary.h"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using internal::WatchWork;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Generous: a batch normally arrives about 300 ms after the last change.
constexpr auto kWait = seconds(10);
// The watcher's debounce: a writer that pauses this long has rightly started a new batch.
constexpr auto kDebounce = milliseconds(300);
// Longer than the watcher's debounce plus its grouping slack.
constexpr auto kQuiet = milliseconds(1200);

// The index work the handler started, from its test hook.
struct WorkLog {
  std::mutex mutex;
  std::vector<std::pair<WatchWork, std::string>> items;
};
WorkLog g_work;

void record_work(WatchWork work, std::string_view rel) {
  std::lock_guard lock(g_work.mutex);
  g_work.items.emplace_back(work, std::string(rel));
}

// Every list handed to the callback, for the test thread to wait on.
struct Lists {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> lists;

  void add(std::vector<std::string> list) {
    {
      std::lock_guard lock(mutex);
      lists.push_back(std::move(list));
    }
    cv.notify_all();
  }
  // REQUIRES: mutex held.
  int holding(const std::string& rel) const {
    return static_cast<int>(std::count_if(lists.begin(), lists.end(), [&](const auto& l) {
      return std::find(l.begin(), l.end(), rel) != l.end();
    }));
  }
  bool wait_for(const std::string& rel, std::chrono::seconds timeout = kWait) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, timeout, [&] { return holding(rel) > 0; });
  }
  int count_holding(const std::string& rel) {
    std::lock_guard lock(mutex);
    return holding(rel);
  }
  std::vector<std::string> all_paths() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& l : lists) out.insert(out.end(), l.begin(), l.end());
    return out;
  }
  std::size_t calls() {
    std::lock_guard lock(mutex);
    return lists.size();
  }
};

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

// Runs a shell command line in a child process and waits for it, as another program on the
// machine would change the files.
void run_child(const std::string& command) {
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

bool eventually(const std::function<bool()>& done, std::chrono::seconds timeout = kWait) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

class WatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "qv-watch-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr) << std::strerror(errno);
    top_ = fs::canonical(tmpl);
    root_ = top_ / "cortex";
    outside_ = top_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    {
      std::lock_guard lock(g_work.mutex);
      g_work.items.clear();
    }
    internal::test_on_watch_work = &record_work;
  }
  void TearDown() override {
    watcher_.reset();
    facade_.reset();
    internal::test_on_watch_work = nullptr;
    std::error_code ec;
    fs::remove_all(top_, ec);
  }

  void open() {
    auto opened = Quorvane::open(root_);
    ASSERT_TRUE(opened) << opened.error().message();
    facade_ = std::move(*opened);
  }
  void watch() {
    auto watched = Quorvane::watch(facade_, [lists = lists_](std::vector<std::string> paths) {
      lists->add(std::move(paths));
    });
    ASSERT_TRUE(watched) << watched.error().message();
    watcher_.emplace(std::move(*watched));
  }

  // The indexed title of the note at rel, or "" when it is not indexed.
  std::string title(const std::string& rel) {
    auto found = facade_->find(rel);
    return found ? found->title : "";
  }
  bool indexed(const std::string& rel) { return facade_->find(rel).has_value(); }

  std::vector<std::pair<WatchWork, std::string>> work() {
    std::lock_guard lock(g_work.mutex);
    return g_work.items;
  }
  int reindexes_of(const std::string& rel) {
    auto w = work();
    return static_cast<int>(std::count(w.begin(), w.end(), std::pair(WatchWork::Reindex, rel)));
  }
  int rescans() {
    auto w = work();
    return static_cast<int>(std::count_if(
        w.begin(), w.end(), [](const auto& item) { return item.first == WatchWork::Rescan; }));
  }

  // Writes a marker note and waits for its batch: every change made before it has been
  // handled by then, except one that became due just after it, which the short pause covers.
  void sync_on_marker(const std::string& rel = "marker.md") {
    write_file(root_ / rel, "# Marker " + std::to_string(++markers_) + "\n");
    const auto before = lists_->count_holding(rel);
    ASSERT_TRUE(eventually([&] { return lists_->count_holding(rel) > before; }));
    std::this_thread::sleep_for(kQuiet);
  }

  fs::path top_, root_, outside_;
  std::shared_ptr<Quorvane> facade_;
  std::shared_ptr<Lists> lists_ = std::make_shared<Lists>();
  std::optional<watch::Watcher> watcher_;
  int markers_ = 0;
};

// A note rewritten in place by another process is re-indexed, and then reported once, in the
// batch's list; the callback already sees the new text in the index.
TEST_F(WatcherTest, NoteRewrittenByAnotherProcessIsReindexedThenReported) {
  write_file(root_ / "notes/a.md", "# Old title\n");
  open();
  ASSERT_EQ(title("notes/a.md"), "Old title");
  auto seen_titles = std::make_shared<std::vector<std::string>>();
  auto seen_mutex = std::make_shared<std::mutex>();
  std::weak_ptr<Quorvane> weak = facade_;
  auto watched = Quorvane::watch(facade_, [=, lists = lists_](std::vector<std::string> paths) {
    if (std::find(paths.begin(), paths.end(), "notes/a.md") != paths.end()) {
      auto facade = weak.lock();
      auto found = facade->find("notes/a.md");
      std::lock_guard lock(*seen_mutex);
      seen_titles->push_back(found ? found->title : "");
    }
    lists->add(std::move(paths));
  });
  ASSERT_TRUE(watched) << watched.error().message();
  watcher_.emplace(std::move(*watched));

  const auto child_start = std::chrono::steady_clock::now();
  run_child("printf '# New title\\n\\nbody\\n' > " + quoted(root_ / "notes/a.md"));
  // A child held back between truncating and writing for a whole debounce time rightly causes
  // a batch for the empty file first.
  const bool child_stalled = std::chrono::steady_clock::now() - child_start >= kDebounce;
  ASSERT_TRUE(lists_->wait_for("notes/a.md"));
  sync_on_marker();
  std::lock_guard lock(*seen_mutex);
  if (!child_stalled) {
    EXPECT_EQ(lists_->count_holding("notes/a.md"), 1);
    EXPECT_EQ(*seen_titles, std::vector<std::string>{"New title"});
  } else {
    ASSERT_FALSE(seen_titles->empty());
    EXPECT_EQ(seen_titles->back(), "New title");
  }
}

// Fifty writes to one note within about 200 ms are one batch: one re-index, one report. A busy
// disk can hold one write back for a whole debounce time, and the burst is then rightly handled
// in more batches; such stalls of the writer are counted rather than assumed away.
TEST_F(WatcherTest, BurstOfWritesIsOneBatch) {
  open();
  watch();
  int stalls = 0;
  auto previous_start = std::chrono::steady_clock::now();
  for (int i = 0; i < 50; ++i) {
    const auto write_start = std::chrono::steady_clock::now();
    write_file(root_ / "burst.md", "# Burst " + std::to_string(i) + "\n");
    // From the start of the previous write to the end of this one: the widest possible gap
    // between their events.
    if (i > 0 && std::chrono::steady_clock::now() - previous_start >= kDebounce) ++stalls;
    previous_start = write_start;
    std::this_thread::sleep_for(milliseconds(2));
  }
  ASSERT_TRUE(lists_->wait_for("burst.md"));
  sync_on_marker();
  if (stalls == 0) {
    EXPECT_EQ(lists_->count_holding("burst.md"), 1);
    EXPECT_EQ(reindexes_of("burst.md"), 1);
  } else {
    EXPECT_LE(lists_->count_holding("burst.md"), 1 + stalls);
    EXPECT_LE(reindexes_of("burst.md"), 1 + stalls);
  }
  EXPECT_EQ(title("burst.md"), "Burst 49");
}

// Folder changes made outside the program reach the index through a rescan: a new folder with
// a note, the folder renamed, the folder deleted; and a note moved in from outside the cortex.
TEST_F(WatcherTest, FolderChangesAndMovedInFilesReachTheIndex) {
  open();
  watch();
  {
    SCOPED_TRACE("new folder, then a note inside it");
    fs::create_directory(root_ / "projects");
    write_file(root_ / "projects/plan.md", "# Plan\n");
    EXPECT_TRUE(lists_->wait_for("projects"));
    EXPECT_TRUE(eventually([&] { return title("projects/plan.md") == "Plan"; }));
  }
  {
    SCOPED_TRACE("folder renamed");
    run_child("mv " + quoted(root_ / "projects") + " " + quoted(root_ / "work"));
    EXPECT_TRUE(
        eventually([&] { return indexed("work/plan.md") && !indexed("projects/plan.md"); }));
    EXPECT_TRUE(lists_->wait_for("work"));
  }
  {
    SCOPED_TRACE("folder deleted");
    run_child("rm -r " + quoted(root_ / "work"));
    EXPECT_TRUE(eventually([&] { return !indexed("work/plan.md"); }));
  }
  {
    SCOPED_TRACE("note moved in from outside the cortex");
    write_file(outside_ / "x.md", "# From outside\n");
    fs::create_directory(root_ / "inbox");
    run_child("mv " + quoted(outside_ / "x.md") + " " + quoted(root_ / "inbox/x.md"));
    EXPECT_TRUE(eventually([&] { return title("inbox/x.md") == "From outside"; }));
  }
}

// Changes inside .quorvane/ and .trash/, and hidden files such as the temporary files of
// atomic writes, cause no index work and are never listed.
TEST_F(WatcherTest, HiddenPathsCauseNoIndexWork) {
  write_file(root_ / "notes/a.md", "# A\n");
  open();
  watch();
  write_file(root_ / ".quorvane/scratch", "x");
  write_file(root_ / ".trash/notes/old.md", "# Old\n");
  write_file(root_ / "notes/.a.md.01J0000000000000000000000.tmp", "# Half written\n");
  sync_on_marker();
  EXPECT_EQ(work(),
            (std::vector<std::pair<WatchWork, std::string>>{{WatchWork::Reindex, "marker.md"}}));
  EXPECT_EQ(lists_->all_paths(), std::vector<std::string>{"marker.md"});

  // A save through the program goes through a hidden temporary file beside the note.
  ASSERT_TRUE(facade_->save_note(std::nullopt, "notes/a.md", "# Saved\n"));
  ASSERT_TRUE(lists_->wait_for("notes/a.md"));
  sync_on_marker();
  for (const auto& [kind, rel] : work()) {
    EXPECT_TRUE(rel.empty() || rel == "marker.md" || rel == "notes/a.md") << rel;
  }
  for (const auto& rel : lists_->all_paths()) {
    EXPECT_TRUE(rel == "marker.md" || rel == "notes/a.md") << rel;
  }
  EXPECT_EQ(title("notes/a.md"), "Saved");
}

// Attachments are listed without index work; other files outside assets/ are ignored while
// they exist (".MD" included: the handler's test is case-sensitive), and deleting one lists it
// and rescans.
TEST_F(WatcherTest, AttachmentsAndOtherFiles) {
  write_file(root_ / "notes/readme.txt", "old");
  open();
  watch();
  write_file(root_ / "assets/pic.png", "png");
  write_file(root_ / "notes/readme.txt", "new");
  write_file(root_ / "notes/LOUD.MD", "# Loud\n");
  ASSERT_TRUE(lists_->wait_for("assets/pic.png"));
  sync_on_marker();
  EXPECT_EQ(lists_->count_holding("notes/readme.txt"), 0);
  EXPECT_EQ(lists_->count_holding("notes/LOUD.MD"), 0);
  EXPECT_EQ(work(),
            (std::vector<std::pair<WatchWork, std::string>>{{WatchWork::Reindex, "marker.md"}}));
  EXPECT_FALSE(indexed("notes/LOUD.MD"));

  fs::remove(root_ / "notes/readme.txt");
  ASSERT_TRUE(lists_->wait_for("notes/readme.txt"));
  EXPECT_EQ(rescans(), 1);
  // That rescan picked up the upper-case note as well.
  EXPECT_EQ(title("notes/LOUD.MD"), "Loud");
}

// A note that cannot be re-indexed (its text is not UTF-8) is left out of the list; the
// other paths of the batch are still handled and listed.
TEST_F(WatcherTest, FailedReindexDropsOnlyThatPath) {
  open();
  watch();
  write_file(root_ / "bad.md", "# Bad \xff\xfe\n");
  write_file(root_ / "good.md", "# Good\n");
  ASSERT_TRUE(lists_->wait_for("good.md"));
  sync_on_marker();
  EXPECT_EQ(lists_->count_holding("bad.md"), 0);
  EXPECT_EQ(reindexes_of("bad.md"), 1);
  EXPECT_EQ(title("good.md"), "Good");
  EXPECT_FALSE(indexed("bad.md"));
}

// The handler's path rules, batch by batch: what is skipped, what is re-indexed, what is
// listed, and that any number of folders and vanished paths in one batch cost one rescan.
TEST_F(WatcherTest, OneBatchIsHandledByThePathRules) {
  open();
  for (const char* dir : {"a", "b", "c"}) {
    write_file(root_ / dir / "n.md", std::string("# In ") + dir + "\n");
  }
  write_file(root_ / "top.md", "# Top\n");
  write_file(root_ / "assets/doc.md", "# Asset note\n");
  write_file(root_ / "notes/plain.txt", "x");
  std::vector<std::vector<std::string>> lists;
  const auto callback = [&](std::vector<std::string> paths) { lists.push_back(paths); };
  const auto at = [&](std::string_view rel) { return (root_ / rel).string(); };

  internal::handle_batch(*facade_, callback,
                         watch::Changes{{
                             root_.string(),                    // the root itself
                             (outside_ / "x.md").string(),      // outside the cortex
                             at(".quorvane/index.sqlite-wal"),  // data folder
                             at(".trash/notes/old.md"),         // trash
                             at("notes/.draft.md"),             // hidden file
                             at("a"),                           // folder
                             at("top.md"),                      // note
                             at("b"),                           // folder
                             at("assets/pic.png"),              // attachment (need not exist)
                             at("assets/doc.md"),               // note under assets/
                             at("notes/plain.txt"),             // other existing file
                             at("gone"),                        // vanished path
                             at("c"),                           // folder
                         }});
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0], (std::vector<std::string>{"a", "top.md", "b", "assets/pic.png",
                                                "assets/doc.md", "gone", "c"}));
  EXPECT_EQ(work(), (std::vector<std::pair<WatchWork, std::string>>{
                        {WatchWork::Reindex, "top.md"},
                        {WatchWork::Reindex, "assets/doc.md"},
                        {WatchWork::Rescan, ""},
                    }));
  EXPECT_EQ(title("c/n.md"), "In c");
}

// A deleted note is re-indexed like a changed one: the re-index removes it from the index, and
// its path is listed; no rescan is needed for it.
TEST_F(WatcherTest, DeletedNoteIsRemovedAndListed) {
  write_file(root_ / "notes/a.md", "# A\n");
  open();
  ASSERT_TRUE(indexed("notes/a.md"));
  fs::remove(root_ / "notes/a.md");
  std::vector<std::vector<std::string>> lists;
  internal::handle_batch(
      *facade_, [&](std::vector<std::string> paths) { lists.push_back(std::move(paths)); },
      watch::Changes{{(root_ / "notes/a.md").string()}});
  EXPECT_EQ(lists, (std::vector<std::vector<std::string>>{{"notes/a.md"}}));
  EXPECT_EQ(work(),
            (std::vector<std::pair<WatchWork, std::string>>{{WatchWork::Reindex, "notes/a.md"}}));
  EXPECT_FALSE(indexed("notes/a.md"));
}

// Lost events are answered by one rescan, which finds every change; a failure of the watcher
// causes neither index work nor a callback.
TEST_F(WatcherTest, OverflowRescansAndFailureIsIgnored) {
  write_file(root_ / "before.md", "# Before\n");
  open();
  write_file(root_ / "new/one.md", "# One\n");
  fs::remove(root_ / "before.md");
  int calls = 0;
  std::vector<std::string> last{"not called"};
  const auto callback = [&](std::vector<std::string> paths) {
    ++calls;
    last = std::move(paths);
  };

  internal::handle_batch(*facade_, callback, watch::Failure{Error::io("couldn't watch x")});
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(work().empty());
  EXPECT_FALSE(indexed("new/one.md"));

  internal::handle_batch(*facade_, callback, watch::Overflow{});
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(last.empty());
  EXPECT_EQ(rescans(), 1);
  EXPECT_EQ(title("new/one.md"), "One");
  EXPECT_FALSE(indexed("before.md"));
}

// Once the watcher is dropped, changes cause no index work and no callback; a new watcher
// picks up later changes again.
TEST_F(WatcherTest, DroppingTheWatcherStopsIndexWork) {
  write_file(root_ / "a.md", "# First\n");
  open();
  watch();
  write_file(root_ / "a.md", "# Second\n");
  ASSERT_TRUE(lists_->wait_for("a.md"));
  ASSERT_EQ(title("a.md"), "Second");

  watcher_.reset();
  const auto calls = lists_->calls();
  const auto work_done = work().size();
  write_file(root_ / "a.md", "# Third\n");
  fs::create_directory(root_ / "later");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(lists_->calls(), calls);
  EXPECT_EQ(work().size(), work_done);
  EXPECT_EQ(title("a.md"), "Second");

  watch();
  write_file(root_ / "a.md", "# Fourth\n");
  EXPECT_TRUE(eventually([&] { return title("a.md") == "Fourth"; }));
}

// The handler keeps the facade alive while the watcher runs (the program may drop its own
// share first), and releases it when the watcher is dropped.
TEST_F(WatcherTest, WatcherHoldsTheFacadeUntilDropped) {
  open();
  watch();
  std::weak_ptr<Quorvane> weak = facade_;
  facade_.reset();
  ASSERT_FALSE(weak.expired());
  write_file(root_ / "still.md", "# Still watched\n");
  ASSERT_TRUE(lists_->wait_for("still.md"));
  watcher_.reset();
  EXPECT_TRUE(weak.expired());
}

// A callback that drops its own watcher neither deadlocks nor is called again, and the
// facade is released once the handler has returned.
TEST_F(WatcherTest, DroppedFromItsOwnCallback) {
  open();
  auto holder = std::make_shared<std::optional<watch::Watcher>>();
  auto holder_mutex = std::make_shared<std::mutex>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto watched = Quorvane::watch(facade_, [=](std::vector<std::string>) {
    calls->fetch_add(1);
    std::optional<watch::Watcher> self;
    {
      std::lock_guard lock(*holder_mutex);
      self = std::move(*holder);
      holder->reset();
    }
    self.reset();
  });
  ASSERT_TRUE(watched) << watched.error().message();
  {
    std::lock_guard lock(*holder_mutex);
    holder->emplace(std::move(*watched));
  }
  std::weak_ptr<Quorvane> weak = facade_;
  facade_.reset();
  write_file(root_ / "a.md", "# A\n");
  EXPECT_TRUE(eventually([&] { return weak.expired(); }));
  write_file(root_ / "b.md", "# B\n");
  std::this_thread::sleep_for(kQuiet);
  EXPECT_EQ(calls->load(), 1);
}

// A watcher that cannot start is an Io error with the notifier's own text; the cortex stays
// open and usable without it.
TEST_F(WatcherTest, WatcherThatCannotStartIsAnIoError) {
  write_file(root_ / "a.md", "# A\n");
  open();
  const fs::path moved = top_ / "moved";
  fs::rename(root_, moved);
  auto watched = Quorvane::watch(facade_, [](std::vector<std::string>) {});
  fs::rename(moved, root_);
  ASSERT_FALSE(watched);
  EXPECT_EQ(watched.error().kind(), ErrorKind::Io);
  EXPECT_TRUE(watched.error().message().starts_with("io error: couldn't watch " + root_.string()))
      << watched.error().message();
  EXPECT_EQ(title("a.md"), "A");
  EXPECT_TRUE(facade_->rescan());
}

// Twenty thousand notes created in one burst, which may overflow the kernel's event queue,
// all end up indexed: path by path, or by the rescan that answers the overflow.
TEST_F(WatcherTest, TwentyThousandNewNotesAreAllIndexed) {
  constexpr int kNotes = 20000;
  fs::create_directory(root_ / "many");
  open();
  watch();
  for (int i = 0; i < kNotes; ++i) {
    const std::string path = (root_ / "many" / ("n" + std::to_string(i) + ".md")).string();
    const std::string text = "# Note " + std::to_string(i) + "\n";
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
  }
  const auto all_indexed = [&] {
    for (int i = kNotes - 1; i >= 0; --i) {
      if (!indexed("many/n" + std::to_string(i) + ".md")) return false;
    }
    return true;
  };
  EXPECT_TRUE(eventually(all_indexed, seconds(240)));
}

}  // namespace
}  // namespace quorvane
