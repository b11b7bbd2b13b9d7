// The background checkpoint copies the journal back only once commits pause, at once when the
// journal reaches its cap, and never holds up shutdown; nothing committed is lost either way.
#include "core/index/checkpoint.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::index {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class BackgroundCheckpointTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-checkpoint-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "test.sqlite").string();
    db_ = open_db();
    exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
         "CREATE TABLE t (b BLOB)");
  }
  void TearDown() override {
    sqlite3_close_v2(db_);
    fs::remove_all(dir_);
  }

  sqlite3* open_db() {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    return db;
  }
  void exec(const char* sql) {
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
  }
  // One commit of about five pages.
  void commit() { exec("INSERT INTO t (b) VALUES (randomblob(16000))"); }
  // Commits every few milliseconds until `at_least` has passed and the journal holds at least
  // `pages` pages.
  void keep_committing(Clock::duration at_least, int pages) {
    const auto end = Clock::now() + at_least;
    while (Clock::now() < end || journal_pages() < pages) {
      commit();
      std::this_thread::sleep_for(3ms);
    }
  }
  std::uintmax_t size() const { return fs::file_size(path_); }
  int journal_pages() const {
    std::error_code error;
    return static_cast<int>(fs::file_size(path_ + "-wal", error) / 4096);
  }
  // Polls for the database file to grow past `before`, for up to 30 seconds.
  bool grows_past(std::uintmax_t before) const {
    const auto deadline = Clock::now() + 30s;
    while (size() <= before && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return size() > before;
  }

  fs::path dir_;
  std::string path_;
  sqlite3* db_ = nullptr;
};

// Commits past the threshold ask for a copy, but each further commit puts it off again: the
// file stays as it is while writes go on for longer than the quiet period, and grows soon
// after they stop.
TEST_F(BackgroundCheckpointTest, CopiesOnceCommitsPause) {
  BackgroundCheckpoint checkpoint(1500ms, 1 << 30);
  checkpoint.install(db_);
  const auto before = size();
  keep_committing(4s, 2 * BackgroundCheckpoint::kPages);
  EXPECT_EQ(size(), before) << "copied while commits kept coming";
  EXPECT_TRUE(grows_past(before)) << "never copied after commits stopped";
}

// Past the cap the copy runs at once, however long the quiet period.
TEST_F(BackgroundCheckpointTest, CopiesAtTheCapWhileCommitsGoOn) {
  BackgroundCheckpoint checkpoint(10min, 2000);
  checkpoint.install(db_);
  const auto before = size();
  const auto deadline = Clock::now() + 60s;
  while (size() <= before && Clock::now() < deadline) {
    commit();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_GT(size(), before);
}

// A reader that keeps the journal from starting over leaves it past the cap after the copy
// at once; the commits after it do not each run another copy (each one would sync the
// database file beside the writes), only growth by another kPages does.
TEST_F(BackgroundCheckpointTest, CopiesAtTheCapAgainOnlyAfterFurtherGrowth) {
  BackgroundCheckpoint checkpoint(10min, 2000);
  checkpoint.install(db_);
  sqlite3* reader = open_db();
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const auto commit_until = [&](auto done) {
    const auto deadline = Clock::now() + 60s;
    while (!done() && Clock::now() < deadline) {
      commit();
      std::this_thread::sleep_for(1ms);
    }
    return done();
  };
  ASSERT_TRUE(commit_until([&] { return checkpoint.runs() >= 1; })) << "no copy at the cap";
  const int at_copy = journal_pages();
  ASSERT_TRUE(commit_until([&] { return journal_pages() >= at_copy + 500; }));
  // A copy that each commit asked for would have run by now: the thread starts it at once.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(checkpoint.runs(), 1u) << "copied again before the journal grew by kPages";
  EXPECT_TRUE(commit_until([&] { return checkpoint.runs() >= 2; }))
      << "no copy after the journal grew by kPages more";
  EXPECT_GE(journal_pages(), 2000 + BackgroundCheckpoint::kPages);

  ASSERT_EQ(sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close_v2(reader);
}

// Shutting down drops a request still waiting for the pause instead of waiting it out; the
// last connection's close copies the journal back, and every row is there on reopening.
TEST_F(BackgroundCheckpointTest, StopsWithoutWaitingForThePause) {
  auto checkpoint = std::make_unique<BackgroundCheckpoint>(30s, 1 << 30);
  checkpoint->install(db_);
  const auto before = size();
  int rows = 0;
  for (; rows < 20 || journal_pages() < 2 * BackgroundCheckpoint::kPages; ++rows) commit();
  const auto start = Clock::now();
  checkpoint.reset();
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_EQ(size(), before) << "copied at shutdown";

  sqlite3_wal_hook(db_, nullptr, nullptr);
  ASSERT_EQ(sqlite3_close(db_), SQLITE_OK);
  db_ = open_db();
  EXPECT_GT(size(), before);
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db_, "SELECT count(*), sum(length(b)) FROM t", -1, &s, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(s, 0), rows);
  EXPECT_EQ(sqlite3_column_int64(s, 1), std::int64_t{rows} * 16000);
  sqlite3_finalize(s);
}

}  // namespace
}  // namespace quorvane::index
