#include "core/facade/quorvane.h"

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cortex/cortex.h"
#include "core/facade/internal/facade_internals.h"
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
// A temporary file name of an atomic write made at made_ms (milliseconds since the epoch).
std::string temporary_file(std::string_view note, std::int64_t made_ms) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  std::string ulid(26, '7');
  for (int i = 9; i >= 0; --i, made_ms /= 32) ulid[i] = kAlphabet[made_ms % 32];
  return fmt::format(".{}.{}.tmp", note, ulid);
}

// Temporary files that killed writes left behind go at the next rescan once they are over an
// hour old; a recent one may belong to a write in progress, and hidden files of other
// programs are not ours to remove.
TEST(QuorvaneRescan, RemovesTemporaryFilesLeftByCrashes) {
  TempCortex t;
  t.open();
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  const std::string old_root = temporary_file("a.md", now_ms - 2 * 3600 * 1000);
  const std::string old_deep = "notes/deep/" + temporary_file("b.md", now_ms - 2 * 3600 * 1000);
  const std::string fresh = "notes/" + temporary_file("c.md", now_ms - 60 * 1000);
  const std::string others[] = {"notes/.b.md.tmp", "notes/.editor-swap.tmp",
                                ".trash/" + temporary_file("d.md", now_ms - 3 * 3600 * 1000)};
  for (const std::string& rel : {old_root, old_deep, fresh}) t.put(rel, "partial");
  for (const std::string& rel : others) t.put(rel, "theirs");
  must_rescan(t.q());
  EXPECT_FALSE(t.has(old_root));
  EXPECT_FALSE(t.has(old_deep));
  EXPECT_TRUE(t.has(fresh));
  for (const std::string& rel : others) EXPECT_TRUE(t.has(rel)) << rel;
}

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

// Every row of the index, table by table, and what full-text queries find, as text.
std::vector<std::string> index_contents(const std::string& db_path) {
  RawDb raw(db_path);
  std::vector<std::string> out;
  const char* queries[] = {
      "SELECT * FROM notes ORDER BY id",
      "SELECT * FROM chunks ORDER BY chunk_id",
      "SELECT * FROM links ORDER BY from_id, target",
      "SELECT * FROM tags ORDER BY note_id, tag",
      "SELECT * FROM aliases ORDER BY note_id, alias",
      "SELECT * FROM assets ORDER BY note_id, path",
      "SELECT term, vector IS NULL FROM terms ORDER BY term",
      "SELECT * FROM file_stamps ORDER BY path",
      "SELECT * FROM meta WHERE key <> 'embedding_model' ORDER BY key",
      "SELECT * FROM chunks_fts_config ORDER BY k",
      "SELECT rowid, text, title, heading_path FROM chunks_fts ORDER BY rowid",
      "SELECT rowid, rank FROM chunks_fts WHERE chunks_fts MATCH 'common' ORDER BY rank, rowid",
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'café OR resume' ORDER BY rowid",
      "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'title:shared' ORDER BY rowid",
      "SELECT name, sql FROM sqlite_master ORDER BY name",
  };
  for (const char* query : queries) {
    out.push_back(std::string("-- ") + query);
    for (std::string& row : raw.rows(query)) out.push_back(std::move(row));
  }
  raw.exec("INSERT INTO chunks_fts(chunks_fts) VALUES ('integrity-check')");
  return out;
}

// A cortex of more than two runs of notes that uses every kind of row, with the cases where
// one note's write deletes another's rows: a declared id taken twice (in different runs),
// notes declaring the id that another path derives (whichever of the two the walk meets
// first, in the same run or not), and long notes of several chunks.
void put_varied_cortex(const TempCortex& t, int count, bool taken_ids = true) {
  for (int i = 0; i < count; ++i) {
    const std::string rel = fmt::format("n/{:04}.md", i);
    std::string text;
    if (i == 3 || i == 1100) text += "---\nid: shared\ntitle: Shared id\n---\n";
    if (taken_ids && i >= 100 && i < 140 && i + 200 < count) {
      text += fmt::format("---\nid: {}\naliases: [Taken]\n---\n",
                          index::path_note_id(fmt::format("n/{:04}.md", i + 200)));
    }
    if (i % 7 == 0) text += "---\ntags: [alpha, beta gamma]\naliases: [A{}, B]\n---\n";
    text += fmt::format("# Note {}\n\nA common line about café and résumé, word{}.\n", i, i % 13);
    text +=
        fmt::format("See [[Note {}]] and ![pic](../assets/p{}.png) #tag{}\n", i + 1, i % 5, i % 3);
    if (i % 50 == 0) {
      for (int s = 0; s < 4; ++s) {
        text += fmt::format("\n## Section {}\n\n{}\n", s, std::string(700, 'x') + " common text");
      }
    }
    t.put(rel, text);
    t.age(rel, 60);
  }
}

// The note-by-note index of the same files, in the order the cortex lists them: each note in
// a savepoint of its own with its full-text rows written at once, stamped like a rescan does.
void build_note_by_note(const TempCortex& t, const std::string& db_path) {
  auto cortex = Cortex::open(t.dir());
  ASSERT_TRUE(cortex);
  auto index = index::Index::open(db_path);
  ASSERT_TRUE(index) << index.error().message();
  const index::PathExists exists = [&](std::string_view p) { return cortex->exists(p); };
  for (const std::string& rel : cortex->markdown_files()) {
    auto text = cortex->read(rel);
    ASSERT_TRUE(text) << rel;
    auto written = (*index)->index_note(rel, *text, exists);
    ASSERT_TRUE(written) << rel << ": " << written.error().message();
    const auto stamp = cortex->stamp(rel);
    ASSERT_TRUE(stamp);
    ASSERT_TRUE((*index)->set_stamp(rel, stamp->mtime_ns, stamp->size));
  }
}

// A first scan (fresh build: batched notes, full-text rows written at the end of each run)
// stores exactly what writing the notes one by one stores.
TEST(QuorvaneRescan, FreshBuildEqualsNoteByNoteIndex) {
  TempCortex t;
  put_varied_cortex(t, 1150);
  t.open();
  const std::string reference = (t.dir() / "reference.sqlite").string();
  build_note_by_note(t, reference);
  const auto built = index_contents(t.db_path());
  const auto expected = index_contents(reference);
  ASSERT_EQ(built.size(), expected.size());
  for (std::size_t i = 0; i < built.size(); ++i) ASSERT_EQ(built[i], expected[i]) << "line " << i;
  // The declared id went to the first of the two notes; the other kept its derived id.
  RawDb raw(t.db_path());
  EXPECT_EQ(raw.one("SELECT path FROM notes WHERE id = 'shared'"), "n/0003.md");
}

// A rescan of changed notes (not a fresh build), whose writes delete the rows of the notes'
// earlier text and of notes holding a derived id, keeps full-text rows and chunks in step.
TEST(QuorvaneRescan, RunOfChangedNotesKeepsFullTextInStep) {
  TempCortex t;
  put_varied_cortex(t, 40);
  t.open();
  for (int i = 0; i < 40; i += 3) {
    const std::string rel = fmt::format("n/{:04}.md", i);
    t.put(rel, fmt::format("---\nid: {}\n---\n# Rewritten {}\n\ncommon again\n",
                           index::path_note_id(fmt::format("n/{:04}.md", i + 1)), i));
    t.age(rel, 30);
  }
  const ScanReport report = must_rescan(t.q());
  EXPECT_TRUE(report.errors.empty());
  RawDb raw(t.db_path());
  EXPECT_EQ(raw.one("SELECT count(*) FROM chunks_fts"), raw.one("SELECT count(*) FROM chunks"));
  EXPECT_EQ(raw.rows("SELECT rowid, text FROM chunks_fts ORDER BY rowid"),
            raw.rows("SELECT chunk_id, text FROM chunks ORDER BY chunk_id"));
  raw.exec("INSERT INTO chunks_fts(chunks_fts) VALUES ('integrity-check')");
  EXPECT_EQ(raw.one("SELECT count(*) FROM notes WHERE title LIKE 'Rewritten%'"), "14");
}

// A first scan killed part way leaves an index that the next open completes: the same
// contents as an index built in one go.
TEST(QuorvaneRescan, FreshBuildCutShortIsCompletedByTheNextOpen) {
  TempCortex t;
  // Without notes that evict each other: which of two such notes stays depends on the order
  // of the writes, and the next open writes the missing notes after the others.
  put_varied_cortex(t, 1150, /*taken_ids=*/false);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child dies without any cleanup once the second run of 500 notes has committed,
    // while the third is still to come.
    internal::test_on_rescan_run = +[](std::size_t) {
      static int runs = 0;
      if (++runs == 2) _exit(0);
    };
    (void)Quorvane::open(t.dir());
    _exit(3);  // Reached only if the scan never ran its second run.
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  {
    RawDb raw(t.db_path());
    EXPECT_EQ(raw.one("SELECT count(*) FROM notes"), "1000");
  }

  t.open();
  const std::string reference = (t.dir() / "reference.sqlite").string();
  build_note_by_note(t, reference);
  // The second open indexes the notes that were missing, after those it already had: the
  // order of a scan in one go.
  const auto built = index_contents(t.db_path());
  const auto expected = index_contents(reference);
  ASSERT_EQ(built.size(), expected.size());
  for (std::size_t i = 0; i < built.size(); ++i) ASSERT_EQ(built[i], expected[i]) << "line " << i;
}

// Reopening an unchanged cortex writes nothing: it succeeds while another program holds the
// index's write lock.
TEST(QuorvaneRescan, ReopenOfUnchangedCortexTakesNoWriteLock) {
  TempCortex t;
  put_varied_cortex(t, 30);
  t.open();
  RawDb other(t.db_path());
  other.exec("BEGIN IMMEDIATE");
  auto reopened = Quorvane::open(t.dir());
  ASSERT_TRUE(reopened) << reopened.error().message();
  other.exec("ROLLBACK");
}

TEST(QuorvaneRescan, RemovesVanishedNotesAndAttachments) {
  TempCortex t;
  t.put("keep.md", "# Keep\n");
  t.put("gone.md", "# Gone\n");
  t.put("assets/doc.md", "# Doc\n");
  t.age("gone.md", 60);
  t.open();
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "assets/doc.md"));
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
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "Upper.MD"));
  EXPECT_TRUE(t.q().find("Upper.MD"));
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "plain.txt"));
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "noext"));
  EXPECT_FALSE(t.q().find("plain.txt"));
  EXPECT_FALSE(t.q().find("noext"));

  std::filesystem::remove(t.abs("Upper.MD"));
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "Upper.MD"));
  EXPECT_FALSE(t.q().find("Upper.MD"));
  EXPECT_TRUE(internal::FacadeInternals::reindex(t.q(), "never/indexed.md"));

  t.put("bad.md", std::string("\xff"));
  auto bad = internal::FacadeInternals::reindex(t.q(), "bad.md");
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


// A note whose declared id moved to another file is replaced by the runs that index the new
// file; only the notes whose file is really gone count as removed.
TEST(QuorvaneRescan, ADeclaredIdThatMovedIsNotCountedRemoved) {
  TempCortex t;
  t.put("sub/c.md", "---\nid: c-id\n---\n# C\n");
  t.put("gone.md", "# Gone\n");
  t.open();
  std::filesystem::rename(t.abs("sub/c.md"), t.abs("sub/c2.md"));
  std::filesystem::remove(t.abs("gone.md"));

  const ScanReport report = must_rescan(t.q());
  EXPECT_EQ(report.removed, 1u);
  EXPECT_EQ(report.indexed, 1u);
  auto moved = t.q().find("c-id");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "sub/c2.md");
  EXPECT_FALSE(t.q().find("sub/c.md"));
  EXPECT_FALSE(t.q().find("gone.md"));
}

// A note or folder whose name is not UTF-8 has no cortex path: it is left out and named once
// per program run (in the first scan's report and on standard error), by its own name with
// U+FFFD, never as its folder (or as an empty path at the root). Later rescans, the watcher's
// among them, do not name it again.
TEST(QuorvaneRescan, NamesThatAreNotUtf8AreSkippedAndNamedOnce) {
  TempCortex t;
  t.put("notes/good.md", "# Good\n");
  t.put("notes/bad\xff.md", "# Bad\n");
  t.put("top\xfe.md", "# Top\n");
  t.put("dir\xfa/inner.md", "# Inner\n");
  t.put("notes/other\xff.txt", "not a note");
  t.put("assets/pic\xff.md", "an attachment");
  ::testing::internal::CaptureStderr();
  t.open();
  const ScanReport again = must_rescan(t.q());
  const std::string printed = ::testing::internal::GetCapturedStderr();

  const std::string why = ": io error: the name is not valid UTF-8";
  for (const std::string name : {"dir\uFFFD", "notes/bad\uFFFD.md", "top\uFFFD.md"}) {
    const std::string line = "quorvane: left out " + name + why + "\n";
    const std::size_t first = printed.find(line);
    EXPECT_NE(first, std::string::npos) << printed;
    EXPECT_EQ(printed.find(line, first + 1), std::string::npos) << printed;
  }
  EXPECT_EQ(printed.find("other"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("pic"), std::string::npos) << printed;
  EXPECT_TRUE(again.errors.empty()) << again.errors.front();

  // A new one found later is named once too.
  t.put("late\xfb.md", "# Late\n");
  EXPECT_EQ(must_rescan(t.q()).errors, std::vector<std::string>{"late\uFFFD.md" + why});
  EXPECT_TRUE(must_rescan(t.q()).errors.empty());
  RawDb raw(t.db_path());
  EXPECT_EQ(raw.rows("SELECT path FROM notes"), std::vector<std::string>{"notes/good.md"});
}

// Another program saves and indexes a newer text after the rescan read a note and before it
// stores it: the rescan reads the note again instead of putting the older text back.
std::shared_ptr<Quorvane> g_other_program;
void save_from_other_program(std::size_t) {
  internal::test_on_rescan_prepared = nullptr;
  auto saved = g_other_program->save_note(kUser, "notes/a.md", "# A\n\nthird text\n");
  EXPECT_TRUE(saved) << saved.error().message();
}

TEST(QuorvaneRescan, ANoteSavedBetweenReadAndStoreIsReadAgain) {
  TempCortex t;
  t.put("notes/a.md", "# A\n\nfirst text\n");
  t.open();
  auto other = Quorvane::open(t.dir());
  ASSERT_TRUE(other) << other.error().message();
  g_other_program = *other;
  t.put("notes/a.md", "# A\n\nsecond text, edited elsewhere\n");
  internal::test_on_rescan_prepared = &save_from_other_program;
  must_rescan(t.q());
  internal::test_on_rescan_prepared = nullptr;
  g_other_program.reset();
  RawDb raw(t.db_path());
  EXPECT_EQ(raw.one("SELECT content_hash FROM notes WHERE path = 'notes/a.md'"),
            index::sha256_hex("# A\n\nthird text\n"));
}

// The index holds, for every note file, the text the file holds, and nothing else.
void expect_index_equals_files(TempCortex& t, const std::string& when) {
  RawDb raw(t.db_path());
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(t.dir())) {
    const std::string rel = std::filesystem::relative(entry.path(), t.dir()).generic_string();
    if (entry.is_regular_file() && rel.ends_with(".md") && !rel.starts_with(".")) {
      files.push_back(rel);
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(raw.rows("SELECT path FROM notes ORDER BY path"), files) << when;
  for (const auto& rel : files) {
    EXPECT_EQ(raw.one("SELECT content_hash FROM notes WHERE path = '" + rel + "'"),
              index::sha256_hex(t.get(rel)))
        << when << ": " << rel;
  }
}

int env_or(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// Another program saves 20 notes over and over while this one rescans: the index never keeps
// an older text than the file's, so at the end it equals the files without a further scan.
// QV_RESCAN_TRIALS sets the number of trials (3 by default).
TEST(QuorvaneRescan, AnotherProgramSavingWhileThisOneRescans) {
  const int trials = env_or("QV_RESCAN_TRIALS", 3);
  for (int trial = 0; trial < trials; ++trial) {
    TempCortex t;
    for (int i = 0; i < 20; ++i) {
      t.put(fmt::format("notes/n{}.md", i), fmt::format("# N{}\n\nfirst text\n", i));
    }
    // Recent, so every rescan reads them again: each scan then holds its reads of the saved
    // notes for a while before it stores them, as a scan of a large cortex does.
    for (int i = 0; i < 300; ++i) {
      std::string text = fmt::format("# F{}\n\n", i);
      for (int k = 0; k < 60; ++k) text += fmt::format("filler word{} and more words {}\n", k, i);
      t.put(fmt::format("notes/f{}.md", i), text);
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      auto opened = Quorvane::open(t.dir());
      if (!opened) ::_exit(2);
      (void)!::write(ready[1], "r", 1);
      for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 20; ++i) {
          const std::string text = fmt::format(
              "# N{}\n\nround {} of trial {}\n{}\n", i, round, trial, std::string(i * 7, 'x'));
          if (!(*opened)->save_note(kUser, fmt::format("notes/n{}.md", i), text)) ::_exit(3);
        }
      }
      ::_exit(0);
    }
    // The saver's first open builds the index; opening here at the same time would only wait
    // on its build (and give up after the busy time-out on a slow machine).
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    t.open();
    int status = 0;
    while (::waitpid(saver, &status, WNOHANG) == 0) must_rescan(t.q());
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    t.close();
    expect_index_equals_files(t, fmt::format("trial {}", trial));
  }
}

}  // namespace
}  // namespace quorvane
