#include "core/facade/quorvane.h"

#include <spawn.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/embed/local_embedder.h"
#include "core/embed/test_support.h"
#include "core/index/search_types.h"

extern char** environ;

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

bool eventually(const std::function<bool()>& done, seconds timeout = seconds(60)) {
  const auto give_up = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

// One value of a query on the index file, read as another program would; "" when there is
// no row.
std::string query(const fs::path& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

constexpr const char* kPending =
    "SELECT count(*) FROM chunks c WHERE NOT EXISTS "
    "(SELECT 1 FROM chunk_vectors v WHERE v.chunk_id = c.chunk_id)";
constexpr const char* kModel = "SELECT value FROM meta WHERE key = 'embedding_model'";

class OpenWith : public ::testing::Test {
 protected:
  fs::path db() const { return dir_.path() / "cortex/.quorvane/index.sqlite"; }
  fs::path root() const { return dir_.path() / "cortex"; }

  embed::testing::TempDir dir_;
};

// A folder that does not exist yet becomes a cortex: layout folders, an index of the current
// schema version, nothing indexed, no model recorded without an embedder.
TEST_F(OpenWith, NewFolderGetsTheLayoutAndAnEmptyIndex) {
  auto q = Quorvane::open_with(root(), nullptr);
  ASSERT_TRUE(q) << q.error().message();
  for (const char* folder : {"memory", "decisions", "facts", "assets", ".quorvane"}) {
    EXPECT_TRUE(fs::is_directory(root() / folder)) << folder;
  }
  EXPECT_EQ(query(db(), "SELECT value FROM meta WHERE key = 'schema_version'"), "5");
  EXPECT_EQ(query(db(), "SELECT count(*) FROM notes"), "0");
  EXPECT_EQ(query(db(), kModel), "");
}

// Opening fails with the first failing step's error and leaves nothing open.
TEST_F(OpenWith, FailsWithTheFirstFailingStep) {
  write_file(dir_.path() / "plain-file", "not a folder");
  write_file(dir_.path() / "blocked/memory", "a file where a layout folder belongs");
  // A link to a folder that does not exist: the index file can be neither opened nor made. (A
  // folder in the file's place is damage, moved aside: see IndexRecovery.)
  fs::create_directories(dir_.path() / "no-db/.quorvane");
  fs::create_symlink(dir_.path() / "missing/index.sqlite",
                     dir_.path() / "no-db/.quorvane/index.sqlite");
  struct Case {
    fs::path folder;
    ErrorKind kind;
  };
  const Case cases[] = {
      {dir_.path() / "plain-file", ErrorKind::Io},
      {dir_.path() / "blocked", ErrorKind::Io},
      {dir_.path() / "no-db", ErrorKind::Sqlite},
  };
  for (const auto& c : cases) {
    auto q = Quorvane::open_with(c.folder, nullptr);
    ASSERT_FALSE(q) << c.folder;
    EXPECT_EQ(q.error().kind(), c.kind) << c.folder << ": " << q.error().message();
  }
}

// A deferred first scan: open answers before anything is indexed, every operation that needs
// the index waits for the scan instead of answering from the empty index, and the scan tells
// its progress run by run.
TEST_F(OpenWith, DeferredFirstScanHoldsIndexUsersUntilItIsDone) {
  for (int i = 0; i < 1200; ++i) {
    write_file(root() / fmt::format("notes/n{}.md", i), fmt::format("# Note {}\n\nword{}\n", i, i));
  }
  auto q = Quorvane::open_with(root(), nullptr, FirstScan::Deferred);
  ASSERT_TRUE(q) << q.error().message();
  std::shared_ptr<Quorvane> vault = *q;
  EXPECT_EQ(query(db(), "SELECT count(*) FROM notes"), "0");

  index::SearchQuery search;
  search.text = "word777";
  auto found = std::async(std::launch::async, [&] { return vault->search(std::nullopt, search); });
  auto looked_up = std::async(std::launch::async, [&] { return vault->find("notes/n1199.md"); });
  auto rescanned = std::async(std::launch::async, [&] { return vault->rescan(); });
  // Nothing can finish while the scan has not run; this holds however long one waits.
  EXPECT_EQ(looked_up.wait_for(milliseconds(100)), std::future_status::timeout);

  std::vector<std::pair<std::size_t, std::size_t>> progress;
  auto report = vault->first_scan([&](std::size_t done, std::size_t total) {
    progress.emplace_back(done, total);
  });
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->indexed, 1200u);
  EXPECT_EQ(progress, (std::vector<std::pair<std::size_t, std::size_t>>{
                          {500, 1200}, {1000, 1200}, {1200, 1200}}));

  auto hits = found.get();
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ(hits->front().path, "notes/n777.md");
  auto note = looked_up.get();
  ASSERT_TRUE(note) << note.error().message();
  auto again = rescanned.get();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->indexed, 0u) << "the rescan ran after the first scan";
}

// The start-up sequence of both programs, end to end with the generated test model: open
// with the embedder, start the embedding thread, attach the watcher. What is pending at open
// is embedded; a note another process writes is indexed by the watcher and then embedded.
TEST_F(OpenWith, StartUpSequenceIndexesAndEmbedsWhatOthersWrite) {
  embed::testing::TempDir models;
  embed::testing::install_model(models.path());
  write_file(root() / "a.md", "# Key rotation\n\nRotate the API keys every month.\n");
  const auto local = std::make_shared<embed::LocalEmbedder>(models.path());
  auto q = Quorvane::open_with(root(), local);
  ASSERT_TRUE(q) << q.error().message();
  std::shared_ptr<Quorvane> facade = std::move(*q);
  Quorvane::start_embedding(facade);
  auto lists = std::make_shared<std::vector<std::vector<std::string>>>();
  auto lists_mutex = std::make_shared<std::mutex>();
  auto watcher = Quorvane::watch(facade, [=](std::vector<std::string> paths) {
    std::lock_guard lock(*lists_mutex);
    lists->push_back(std::move(paths));
  });
  ASSERT_TRUE(watcher) << watcher.error().message();
  EXPECT_EQ(query(db(), kModel), local->model_id());
  EXPECT_TRUE(eventually([&] { return query(db(), kPending) == "0"; }));

  const std::string command =
      "printf '# Garden\\n\\nTomatoes need sun.\\n\\n## Pests\\n\\nAphids.\\n' > '" +
      (root() / "b.md").string() + "'";
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(eventually([&] {
    return query(db(),
                 "SELECT count(*) FROM chunk_vectors v JOIN chunks c ON c.chunk_id = "
                 "v.chunk_id JOIN notes n ON n.id = c.note_id WHERE n.path = 'b.md'") == "2";
  }));
  EXPECT_EQ(query(db(), kPending), "0");
  std::lock_guard lock(*lists_mutex);
  ASSERT_FALSE(lists->empty());
  EXPECT_EQ(lists->front(), std::vector<std::string>{"b.md"});
}

}  // namespace
}  // namespace quorvane
