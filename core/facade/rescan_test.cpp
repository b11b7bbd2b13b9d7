#include "core/facade/quorvane.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/facade/internal/test_hooks.h"
#include "core/facade/testing/temp_cortex.h"
#include "core/index/digest.h"
#include "core/index/index.h"

namespace quorvane {
namespace {

using testing::TempCortex;

const Caller kUser;

// A plain connection to the index file, as another program or a checker would open it.
class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
        << (err ? err : "");
    sqlite3_free(err);
  }
  // Every row of a query, its columns joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        const auto* text = sqlite3_column_text(stmt, i);
        row += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return out;
  }
  std::string one(const std::string& sql) {
    auto r = rows(sql);
    return r.empty() ? "" : r.front();
  }

 private:
  sqlite3* db_ = nullptr;
};

// Records the size of each committed run of a rescan while it lives.
class RunRecorder {
 public:
  RunRecorder() {
    sizes().clear();
    internal::test_on_rescan_run = &record;
  }
  ~RunRecorder() { internal::test_on_rescan_run = nullptr; }
  RunRecorder(const RunRecorder&) = delete;
  RunRecorder& operator=(const RunRecorder&) = delete;
  const std::vector<std::size_t>& runs() const { return sizes(); }

 private:
  static std::vector<std::size_t>& sizes() {
    static std::vector<std::size_t> s;
    return s;
  }
  static void record(std::size_t n) { sizes().push_back(n); }
};

ScanReport must_rescan(Quorvane& q) {
  auto report = q.rescan();
  EXPECT_TRUE(report) << report.error().message();
  return report ? *report : ScanReport{};
}

// A large first scan commits in runs of at most 500 files; a second scan trusts the stamps
// and reads nothing: a same-size rewrite that keeps the time goes unnoticed.
TEST(QuorvaneRescan, ScansInRunsAndSkipsStampedFiles) {
  TempCortex t;
  t.open();
  constexpr int kFiles = 1234;
  for (int i = 0; i < kFiles; ++i) {
    const std::string rel = fmt::format("n/{:02}/note{:04}.md", i % 20, i);
    t.put(rel, fmt::format("# T{:04}\nbody\n", i));
    t.age(rel, 60);
  }

  {
    RunRecorder recorder;
    const ScanReport first = must_rescan(t.q());
    EXPECT_EQ(first.indexed, 1234u);
    EXPECT_EQ(first.unchanged, 0u);
    EXPECT_TRUE(first.errors.empty());
    EXPECT_EQ(recorder.runs(), (std::vector<std::size_t>{500, 500, 234}));
  }

  const std::string rel = "n/07/note0007.md";
  const timespec kept = t.mtime(rel);
  t.put(rel, "# X0007\nbody\n");
  t.set_mtime(rel, kept);

  const ScanReport second = must_rescan(t.q());
  EXPECT_EQ(second.indexed, 0u);
  EXPECT_EQ(second.unchanged, 1234u);
  EXPECT_EQ(second.removed, 0u);
  auto found = t.q().find(rel);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "T0007");

  nlohmann::ordered_json j = second;
  EXPECT_EQ(j.dump(), R"({"errors":[],"indexed":0,"unchanged":1234,"removed":0})");
}

// A file modified within the last two seconds gets no stamp, so the next scan reads it again.
TEST(QuorvaneRescan, RecentFilesAreReadAgain) {
  TempCortex t;
  t.put("fresh.md", "# A1\n");
  t.put("old.md", "# O1\n");
  t.age("old.md", 60);
  t.open();
  const timespec fresh_time = t.mtime("fresh.md");
  const timespec old_time = t.mtime("old.md");
  t.put("fresh.md", "# A2\n");
  t.set_mtime("fresh.md", fresh_time);
  t.put("old.md", "# O2\n");
  t.set_mtime("old.md", old_time);

  const ScanReport report = must_rescan(t.q());
  EXPECT_EQ(report.indexed, 1u);
  EXPECT_EQ(report.unchanged, 1u);
  EXPECT_EQ(t.q().find("fresh.md")->title, "A2");
  EXPECT_EQ(t.q().find("old.md")->title, "O1");
}

// A stamp no longer counts once the note row holds other text than when it was stamped.
TEST(QuorvaneRescan, StampsLapseWhenAnotherProgramReindexes) {
  TempCortex t;
  t.put("a.md", "# A\n");
  t.put("b.md", "# B\n");
  t.age("a.md", 60);
  t.age("b.md", 60);
  t.open();
  {
    // Another program with its own connection indexes other text for a.md ...
    auto other = index::Index::open(t.db_path());
    ASSERT_TRUE(other) << other.error().message();
    auto written =
        (*other)->index_note("a.md", "# Elsewhere\n", [](std::string_view) { return true; });
    ASSERT_TRUE(written && *written);
  }
  // ... or rewrites b.md's row in place, leaving its stamp row behind.
  {
    RawDb raw(t.db_path());
    ASSERT_EQ(raw.one("SELECT count(*) FROM file_stamps WHERE path = 'b.md'"), "1");
    raw.exec("UPDATE notes SET content_hash = 'x', title = 'Stale' WHERE path = 'b.md'");
  }

  const ScanReport report = must_rescan(t.q());
  EXPECT_EQ(report.indexed, 2u);
  EXPECT_EQ(t.q().find("a.md")->title, "A");
  EXPECT_EQ(t.q().find("b.md")->title, "B");
  // Both stamped anew: the next scan reads neither.
  const ScanReport again = must_rescan(t.q());
  EXPECT_EQ(again.unchanged, 2u);
  EXPECT_EQ(again.indexed, 0u);
}

TEST(QuorvaneRescan, RemovesVanishedNotesAndAttachments) {
  TempCortex t;
  t.put("keep.md", "# Keep\n");
  t.put("gone.md", "# Gone\n");
  t.put("assets/doc.md", "# Doc\n");
  t.age("gone.md", 60);
  t.open();
  ASSERT_TRUE(t.q().reindex("assets/doc.md"));
  std::filesystem::remove(t.abs("gone.md"));

  const ScanReport report = must_rescan(t.q());
  EXPECT_EQ(report.removed, 2u);
  EXPECT_FALSE(t.q().find("gone.md"));
  EXPECT_FALSE(t.q().find("assets/doc.md"));
  RawDb raw(t.db_path());
  EXPECT_EQ(raw.one("SELECT count(*) FROM file_stamps WHERE path = 'gone.md'"), "0");
}

TEST(QuorvaneRescan, UnreadableFilesAreListedAndTheRestIndexed) {
  TempCortex t;
  t.put("good.md", "# Good\n");
  t.put("bad.md", std::string("# Bad \xff\xfe\n"));
  t.open();
  const ScanReport report = must_rescan(t.q());
  ASSERT_EQ(report.errors.size(), 1u);
  EXPECT_TRUE(report.errors[0].starts_with("bad.md: io error: ")) << report.errors[0];
  EXPECT_TRUE(t.q().find("good.md"));
}

TEST(QuorvaneRescan, ReindexOnePath) {
  TempCortex t;
  t.open();
  t.put("Upper.MD", "# Upper\n");
  t.put("plain.txt", "# Text\n");
  t.put("noext", "# None\n");
  ASSERT_TRUE(t.q().reindex("Upper.MD"));
  EXPECT_TRUE(t.q().find("Upper.MD"));
  ASSERT_TRUE(t.q().reindex("plain.txt"));
  ASSERT_TRUE(t.q().reindex("noext"));
  EXPECT_FALSE(t.q().find("plain.txt"));
  EXPECT_FALSE(t.q().find("noext"));

  std::filesystem::remove(t.abs("Upper.MD"));
  ASSERT_TRUE(t.q().reindex("Upper.MD"));
  EXPECT_FALSE(t.q().find("Upper.MD"));
  EXPECT_TRUE(t.q().reindex("never/indexed.md"));

  t.put("bad.md", std::string("\xff"));
  auto bad = t.q().reindex("bad.md");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Io);
}

// Saves on two threads and rescans on a third leave every note indexed with the text its file
// holds, and no full-text row without its chunk.
TEST(QuorvaneRescan, ConcurrentSavesAndRescansKeepTheIndexConsistent) {
  TempCortex t;
  for (int i = 0; i < 20; ++i) t.put(fmt::format("base/b{}.md", i), fmt::format("# B{}\n", i));
  t.open();

  constexpr int kRounds = 30;
  std::mutex failures_mutex;
  std::vector<std::string> failures;
  auto saver = [&](const char* prefix) {
    for (int i = 0; i < kRounds; ++i) {
      const std::string rel = fmt::format("{}/n{}.md", prefix, i % 7);
      auto r = t.q().save_note(
          kUser, rel,
          fmt::format("# {} {}\n\nlinks to [[B{}]]\n\n## Part\nmore {}\n", prefix, i, i % 20, i));
      if (!r) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(r.error().message());
      }
    }
  };
  std::atomic<bool> done{false};
  std::thread scanner([&] {
    while (!done.load()) {
      auto r = t.q().rescan();
      if (!r || !r->errors.empty()) {
        std::lock_guard lock(failures_mutex);
        failures.push_back(r ? r->errors.front() : r.error().message());
      }
    }
  });
  std::thread a(saver, "left");
  std::thread b(saver, "right");
  a.join();
  b.join();
  done = true;
  scanner.join();
  EXPECT_TRUE(failures.empty()) << failures.front();

  RawDb raw(t.db_path());
  auto files = t.q().cortex().markdown_files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(raw.rows("SELECT path FROM notes ORDER BY path"), files);
  for (const auto& rel : files) {
    EXPECT_EQ(raw.one("SELECT content_hash FROM notes WHERE path = '" + rel + "'"),
              index::sha256_hex(t.get(rel)))
        << rel;
  }
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts"), raw.one("SELECT count(*) FROM chunks"));
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts WHERE rowid NOT IN (SELECT chunk_id FROM "
                    "chunks)"),
            "0");
}

}  // namespace
}  // namespace quorvane
