// The index file is derived data: a damaged one never keeps a cortex from opening or working.
// These tests damage real SQLite files page by page and check what a person would see.
#include "core/facade/quorvane.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"
#include "core/index/search_types.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::TempCortex;

const Caller kUser;
constexpr int kNotes = 300;
constexpr std::size_t kPageBytes = 4096;

std::string note_text(int i, std::string_view extra = "") {
  return fmt::format("# Note {}\n\nThe word marker{}x names this note.{}\n\n## Details\n\n{}\n", i,
                     i, extra, std::string(400, 'a' + i % 26));
}

// Runs one statement on the index file as another program would; its first value, or "".
std::string sql(const std::string& db_path, const std::string& statement) {
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0) != nullptr) {
        out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      }
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// The page numbers (from 1) of every b-tree whose name starts with prefix, in order.
std::vector<std::int64_t> pages_of(const std::string& db_path, const std::string& prefix) {
  sqlite3* db = nullptr;
  std::vector<std::int64_t> out;
  if (sqlite3_open(db_path.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string q = "SELECT pageno FROM dbstat WHERE name LIKE ?1 ORDER BY pageno";
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
      const std::string like = prefix + "%";
      sqlite3_bind_text(stmt, 1, like.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(stmt) == SQLITE_ROW) out.push_back(sqlite3_column_int64(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
  return out;
}

// Overwrites whole pages (numbered from 1) with garbage, as a failing disk would.
void smash_pages(const std::string& db_path, const std::vector<std::int64_t>& pages) {
  const int fd = ::open(db_path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << db_path;
  const std::string garbage(kPageBytes, '\xA5');
  for (std::int64_t page : pages) {
    const off_t at = static_cast<off_t>(page - 1) * static_cast<off_t>(kPageBytes);
    ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), at),
              static_cast<ssize_t>(garbage.size()));
  }
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

std::vector<std::int64_t> middle_pages(const std::string& db_path, int count) {
  const auto total = static_cast<std::int64_t>(fs::file_size(db_path) / kPageBytes);
  std::vector<std::int64_t> out;
  for (std::int64_t p = total / 2 - count / 2; out.size() < static_cast<std::size_t>(count); ++p) {
    out.push_back(p);
  }
  return out;
}

std::vector<fs::path> aside_files(const fs::path& data_dir) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(data_dir)) {
    if (entry.path().filename().string().starts_with("index.sqlite.corrupt-")) {
      out.push_back(entry.path());
    }
  }
  return out;
}

std::size_t count_lines_with(const std::string& text, std::string_view prefix) {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (std::string_view(text).substr(at, nl - at).starts_with(prefix)) ++n;
    at = nl + 1;
  }
  return n;
}

// Searches for every note's own word; the note must be the first hit.
void expect_every_note_found(Quorvane& q, int notes) {
  for (int i = 0; i < notes; ++i) {
    index::SearchQuery query;
    query.text = fmt::format("marker{}x", i);
    auto hits = q.keyword_search(kUser, query);
    ASSERT_TRUE(hits) << hits.error().message();
    ASSERT_FALSE(hits->empty()) << query.text;
    EXPECT_EQ((*hits)[0].path, fmt::format("notes/n{}.md", i));
  }
}

std::map<std::string, std::string> note_files(const TempCortex& t, int notes) {
  std::map<std::string, std::string> out;
  for (int i = 0; i < notes; ++i) {
    const std::string rel = fmt::format("notes/n{}.md", i);
    out[rel] = t.get(rel);
  }
  return out;
}

// Damage the first scan meets (here: notes changed while the program was closed, so the scan
// rewrites their rows) is recovered at open: the damaged file is kept aside, one line says so,
// and the rebuilt index finds every note.
TEST(IndexRecovery, DamageMetWhileOpeningRebuildsTheIndex) {
  struct Case {
    const char* name;
    bool full_text_pages;
  };
  for (const Case& c : {Case{"middle pages", false}, Case{"chunks_fts pages", true}}) {
    SCOPED_TRACE(c.name);
    TempCortex t;
    for (int i = 0; i < kNotes; ++i) t.put(fmt::format("notes/n{}.md", i), note_text(i));
    t.open();
    t.close();
    std::vector<std::int64_t> pages = c.full_text_pages ? pages_of(t.db_path(), "chunks_fts")
                                                        : middle_pages(t.db_path(), 20);
    ASSERT_GE(pages.size(), 4u);
    if (pages.size() > 20) pages.resize(20);
    smash_pages(t.db_path(), pages);
    for (int i = 0; i < kNotes; ++i) {
      t.put(fmt::format("notes/n{}.md", i), note_text(i, " Edited elsewhere."));
    }
    const auto notes_before = note_files(t, kNotes);

    ::testing::internal::CaptureStderr();
    t.open();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(count_lines_with(err, "quorvane: "), 1u) << err;
    EXPECT_EQ(aside_files(t.abs(".quorvane")).size(), 1u);
    expect_every_note_found(t.q(), kNotes);
    EXPECT_EQ(note_files(t, kNotes), notes_before);
  }
}

// A folder where the index file belongs is damage like any other: it is moved aside with one
// line, and the cortex opens on a rebuilt index.
TEST(IndexRecovery, AFolderInPlaceOfTheIndexIsMovedAside) {
  TempCortex t;
  for (int i = 0; i < kNotes; ++i) t.put(fmt::format("notes/n{}.md", i), note_text(i));
  t.open();
  t.close();
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(t.db_path() + suffix);
  std::filesystem::create_directories(t.db_path());
  t.put(".quorvane/index.sqlite/something", "kept aside");

  ::testing::internal::CaptureStderr();
  t.open();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines_with(err, "quorvane: "), 1u) << err;
  const auto aside = aside_files(t.abs(".quorvane"));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(aside[0] / "something"));
  expect_every_note_found(t.q(), kNotes);
}

// Damage that shows only later, while the cortex is open, fails the one operation that meets
// it; the next operation runs on a rebuilt index, and the notes are never touched.
TEST(IndexRecovery, DamageMetWhileOpenFailsOneOperation) {
  TempCortex t;
  for (int i = 0; i < kNotes; ++i) t.put(fmt::format("notes/n{}.md", i), note_text(i));
  t.open();
  const auto notes_before = note_files(t, kNotes);
  // Everything into the main file, so that the damage below is what the program reads.
  sql(t.db_path(), "PRAGMA wal_checkpoint(TRUNCATE)");
  smash_pages(t.db_path(), pages_of(t.db_path(), "chunks_fts_data"));
  // Another program's commit makes this program's connection drop its cached pages.
  sql(t.db_path(), "CREATE TABLE test_touch(n INTEGER)");

  ::testing::internal::CaptureStderr();
  index::SearchQuery query;
  query.text = "marker7x";
  auto failed = t.q().keyword_search(kUser, query);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is(ErrorKind::Sqlite)) << failed.error().message();
  expect_every_note_found(t.q(), kNotes);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(count_lines_with(err, "quorvane: "), 1u) << err;
  EXPECT_EQ(aside_files(t.abs(".quorvane")).size(), 1u);
  EXPECT_EQ(note_files(t, kNotes), notes_before);
}

// Another program writing to the index: takes the write lock again and again, holding it for
// hold_ms each time, for run_ms in all; commits each time when `commit` is set.
void hog_write_lock(const std::string& db_path, int hold_ms, int run_ms, bool commit,
                    std::atomic<bool>& holding) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(run_ms);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    holding = true;
    // A real change: a commit that changes nothing is invisible to other connections.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS test_turns(n INTEGER);"
                           "INSERT INTO test_turns VALUES (1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
    // Straight into the next turn: a waiter polling for the lock rarely sees it free.
    ASSERT_EQ(sqlite3_exec(db, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr),
              SQLITE_OK);
  }
  sqlite3_close(db);
}

// An open waits past the busy time-out while another program keeps committing, and fails with
// "database is locked" only when nothing was committed for the whole time-out.
TEST(IndexBusy, OpenWaitsOnlyWhileOthersMakeProgress) {
  struct Case {
    const char* name;
    int hold_ms;
    bool commit;
    bool opens;
  };
  const Case cases[] = {
      {"another program commits every 200 ms for 7 s", 200, true, true},
      {"another program holds the lock for 6 s", 6000, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempCortex t;
    for (int i = 0; i < 20; ++i) t.put(fmt::format("notes/n{}.md", i), note_text(i));
    t.open();
    t.close();
    std::atomic<bool> holding{false};
    std::thread other(hog_write_lock, t.db_path(), c.hold_ms, c.commit ? 7000 : c.hold_ms,
                      c.commit, std::ref(holding));
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto opened = Quorvane::open(t.dir());
    other.join();
    if (c.opens) {
      EXPECT_TRUE(opened) << opened.error().message();
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message(), "index error: database is locked");
    }
  }
}

// Three programs opening one new cortex together all succeed.
TEST(IndexBusy, ThreeProgramsOpenOneCortexTogether) {
  TempCortex t;
  constexpr int kCorpus = 1500;
  for (int i = 0; i < kCorpus; ++i) t.put(fmt::format("notes/n{}.md", i), note_text(i));
  std::vector<pid_t> children;
  for (int program = 0; program < 3; ++program) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      auto opened = Quorvane::open(t.dir());
      if (!opened) std::fprintf(stderr, "open failed: %s\n", opened.error().message().c_str());
      std::fflush(stderr);
      ::_exit(opened ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  t.open();
  expect_every_note_found(t.q(), 10);
}

}  // namespace
}  // namespace quorvane
