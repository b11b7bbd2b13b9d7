// Opening the index database: a new file gets the whole schema, another schema version is
// dropped and rebuilt, a version-5 file keeps its rows, a damaged file is moved aside and
// replaced, and batches run in one immediate transaction.
#include "core/index/index.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace quorvane::index {
namespace {

namespace fs = std::filesystem;

// The tables expected after opening, both for a new file and for one that held nothing but a notes
// table. A table missing from this list is not checked by either test.
constexpr const char* kTables[] = {"meta",          "notes", "chunks",     "chunks_fts",
                                   "links",         "tags",  "aliases",    "assets",
                                   "chunk_vectors", "terms", "file_stamps"};
constexpr const char* kIndexes[] = {"notes_stem",   "notes_title", "chunks_note",  "links_from",
                                    "links_target", "tags_note",   "aliases_note", "assets_note"};

// SetUp prepares a path but opens nothing, so each test can decide what the file contains before
// the index first sees it. Tests hold the Index in local variables, often in an inner block,
// because its destruction is what closes the database between two openings.
class IndexOpen : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qv-index-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = (dir_ / "index.sqlite").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The check is not fatal, so after a failed opening the caller receives a null pointer, which a
  // test can stop on with ASSERT_TRUE.
  std::unique_ptr<Index> open() {
    auto index = Index::open(path_);
    EXPECT_TRUE(index) << index.error().message();
    return index ? std::move(*index) : nullptr;
  }

  static std::optional<std::string> text(Index& index, std::string_view sql) {
    auto s = index.database().prepare(sql);
    EXPECT_TRUE(s) << s.error().message();
    if (!s || !s->step().value_or(false)) return std::nullopt;
    return std::string(s->column_text(0));
  }
  // The table name is joined into the statement because SQL parameters cannot stand for names. If
  // no count can be read the result is -1, which no test expects.
  static std::int64_t count(Index& index, std::string_view table) {
    return std::stoll(text(index, "SELECT count(*) FROM " + std::string(table)).value_or("-1"));
  }

  // Writes raw rows the way indexing would, so these tests do not depend on the note format.
  static void add_note(Index& index, std::string_view id, std::string_view path) {
    ASSERT_TRUE(index.database().execute(
        "INSERT INTO notes (id, path, folder, title, stem_key, title_key, content_hash) "
        "VALUES (?1, ?2, 'user', 't', 't', 't', 'h')",
        id, path));
    // The note gets a stamp as well, so tests can tell whether opening the database kept the
    // stamps or discarded them.
    ASSERT_TRUE(index.database().execute(
        "INSERT INTO file_stamps (path, mtime_ns, size, content_hash) VALUES (?1, 1, 2, 'h')",
        path));
  }

  fs::path dir_;
  std::string path_;
};

// Commits that fill the journal past the threshold leave the copy back into the database file
// to a thread of the index's own: the file grows while the index stays open and idle.
TEST_F(IndexOpen, JournalIsCopiedBackWhileTheIndexStaysOpen) {
  auto index = open();
  ASSERT_TRUE(index);
  const auto before = fs::file_size(path_);
  std::string body;
  // One body is about 3 KB: 400 numbered words of five to seven characters, each with a space.
  // Every note repeats it and adds its own number. Each note is committed separately, since no
  // batch surrounds the loop.
  for (int i = 0; i < 400; ++i) body += "word" + std::to_string(i) + " ";
  for (int n = 0; n < 200; ++n) {  // well over 1000 pages of 4 KiB
    ASSERT_TRUE(index->index_note("n" + std::to_string(n) + ".md", "# N\n\n" + body + std::to_string(n), {}));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The loop only looks at the file and never calls the index, so any growth must come from work
  // done in the background. It waits for 1 MiB, which is 256 pages of 4 KiB, and gives up after 30
  // seconds; the check after the loop then decides.
  while (fs::file_size(path_) < before + (1u << 20) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(fs::file_size(path_), before + (1u << 20));
}

TEST_F(IndexOpen, NewFileGetsTheWholeSchema) {
  auto index = open();
  ASSERT_TRUE(index);
  for (const char* table : kTables) EXPECT_TRUE(index->table_exists(table).value()) << table;
  EXPECT_FALSE(index->table_exists("nope").value());
  for (const char* name : kIndexes) {
    auto s =
        index->database().prepare("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?1");
    ASSERT_TRUE(s->bind(1, name));
    EXPECT_TRUE(s->step().value()) << name;
  }
  // The version is stored as text in the meta table. It is the only row there in a new file, so
  // the count of 1 below also shows that no backfill mark was written.
  EXPECT_EQ(text(*index, "SELECT value FROM meta WHERE key = 'schema_version'"), "5");
  EXPECT_FALSE(index->needs_alias_backfill());
  EXPECT_EQ(count(*index, "meta"), 1);

  // Apart from the journal mode, which the file itself remembers, these settings belong to the
  // connection and must be made at every opening. They are therefore read through the index's own
  // connection. A negative cache size counts KiB, and the busy timeout is in milliseconds, so a
  // blocked writer waits up to 5 seconds.
  EXPECT_EQ(text(*index, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(text(*index, "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(text(*index, "PRAGMA cache_size"), "-32000");
  EXPECT_EQ(text(*index, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(text(*index, "PRAGMA busy_timeout"), "5000");

  // The full-text table stems with the Porter stemmer.
  ASSERT_TRUE(
      index->database().execute("INSERT INTO chunks_fts (rowid, text, title, heading_path) VALUES "
                                "(7, 'she runs daily', '', '')"));
  // The stemmer reduces both "runs" and "running" to "run". Without it the stored word would not
  // match the query and no row would come back.
  EXPECT_EQ(text(*index, "SELECT rowid FROM chunks_fts WHERE chunks_fts MATCH 'running'"), "7");
}

TEST_F(IndexOpen, ReopeningKeepsRows) {
  {
    auto index = open();
    add_note(*index, "n1", "a.md");
  }
  auto index = open();
  EXPECT_EQ(count(*index, "notes"), 1);
  // The stamps survive together with the notes; other openings tested here discard them.
  EXPECT_EQ(count(*index, "file_stamps"), 1);
  EXPECT_FALSE(index->needs_alias_backfill());
}

TEST_F(IndexOpen, AnotherStoredVersionDropsEverything) {
  // Versions are compared as exact text: "5 " would equal 5 if it were read as a number, yet it
  // counts as another version. A newer version such as "6" is dropped just like an older one.
  for (const char* version : {"4", "6", "5 ", ""}) {
    fs::remove(path_);
    {
      auto index = open();
      add_note(*index, "n1", "a.md");
      ASSERT_TRUE(index->database().execute("INSERT INTO terms (term) VALUES ('x')"));
      ASSERT_TRUE(index->database().execute(
          "UPDATE meta SET value = ?1 WHERE key = 'schema_version'", version));
      // An extra key beside the version. If it survived the rebuild, the count of meta rows below
      // would be 2.
      ASSERT_TRUE(index->database().execute(
          "INSERT INTO meta (key, value) VALUES ('embedding_model', 'm')"));
    }
    auto index = open();
    EXPECT_EQ(count(*index, "notes"), 0) << version;
    EXPECT_EQ(count(*index, "file_stamps"), 0) << version;
    EXPECT_EQ(count(*index, "terms"), 0) << version;
    EXPECT_EQ(text(*index, "SELECT value FROM meta WHERE key = 'schema_version'"), "5");
    EXPECT_EQ(count(*index, "meta"), 1) << "meta is dropped as well";
    // The rebuilt database has no old notes whose aliases could be missing, so nothing is owed,
    // just as for a new file.
    EXPECT_FALSE(index->needs_alias_backfill()) << version;
  }
}

TEST_F(IndexOpen, MissingAliasesTableSchedulesABackfillThatSurvivesReopening) {
  {
    auto index = open();
    add_note(*index, "n1", "a.md");
    // Leaves a file with the current version and a note but without the aliases table, which is
    // the state that makes the next opening schedule the work.
    ASSERT_TRUE(index->database().exec("DROP TABLE aliases"));
  }
  {
    auto index = open();
    EXPECT_TRUE(index->needs_alias_backfill());
    EXPECT_TRUE(index->table_exists("aliases").value());
    EXPECT_EQ(count(*index, "file_stamps"), 0) << "every note must be read again";
    EXPECT_EQ(count(*index, "notes"), 1);
    // The mark is kept in the database and not just in memory, which is why the next opening still
    // knows about it even though the aliases table exists by then.
    EXPECT_EQ(text(*index, "SELECT value FROM meta WHERE key = 'alias_backfill'"), "1");
  }
  {
    auto index = open();
    EXPECT_TRUE(index->needs_alias_backfill()) << "still owed after a restart";
    ASSERT_TRUE(index->finish_alias_backfill());
    EXPECT_FALSE(index->needs_alias_backfill());
    ASSERT_TRUE(index->finish_alias_backfill()) << "nothing pending is no error";
  }
  // A further opening shows that the end of the backfill was stored too, and not just noted in the
  // object that was told of it.
  auto index = open();
  EXPECT_FALSE(index->needs_alias_backfill());
}

TEST_F(IndexOpen, NotesTableWithoutMetaIsKept) {
  {
    // Opens the plain database layer, because Index::open would create the whole schema and with
    // it the meta table that has to be absent here.
    auto db = Database::open(path_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec(
        "CREATE TABLE notes (id TEXT PRIMARY KEY, path TEXT NOT NULL UNIQUE, folder TEXT NOT "
        "NULL, title TEXT NOT NULL, stem_key TEXT NOT NULL, title_key TEXT NOT NULL, kind TEXT, "
        "status TEXT, source TEXT, created TEXT, updated TEXT, importance INTEGER, verified "
        "TEXT, review_due TEXT, valid_from TEXT, valid_to TEXT, supersedes TEXT, superseded_by "
        "TEXT, content_hash TEXT NOT NULL);"
        "INSERT INTO notes (id, path, folder, title, stem_key, title_key, content_hash) "
        "VALUES ('n', 'a.md', 'user', 't', 't', 't', 'h');"));
  }
  auto index = open();
  EXPECT_EQ(count(*index, "notes"), 1);
  // A missing version is treated differently from a wrong one: the rows stay and the other tables
  // are added. The aliases table was among those missing while a note was present, so the backfill
  // is owed.
  EXPECT_TRUE(index->needs_alias_backfill());
  for (const char* table : kTables) EXPECT_TRUE(index->table_exists(table).value()) << table;
}

TEST_F(IndexOpen, DataVersionMovesOnlyForOtherConnectionsCommits) {
  auto a = open();
  auto b = open();
  // The number means something only against an earlier reading from the same connection, so each
  // index is compared with its own value and never with the other's.
  std::int64_t a_before = a->data_version().value();
  std::int64_t b_before = b->data_version().value();
  ASSERT_TRUE(a->database().execute("INSERT INTO terms (term) VALUES ('x')"));
  EXPECT_EQ(a->data_version().value(), a_before);
  EXPECT_NE(b->data_version().value(), b_before);
}

TEST_F(IndexOpen, UnopenableFileIsASqliteError) {
  // The parent directory does not exist and is not created. This error is returned to the caller,
  // unlike a damaged file, which leads to a rebuild.
  auto index = Index::open((dir_ / "missing" / "index.sqlite").string());
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error().kind(), ErrorKind::Sqlite);
  EXPECT_EQ(index.error().code(), SQLITE_CANTOPEN);
}

// A damaged database is derived data: it is moved aside with its journal and the cortex opens
// with an empty index, announced by one line on standard error.
TEST_F(IndexOpen, DamagedFileIsMovedAsideAndRebuilt) {
  // The first kind has no valid header and is not recognised as a database at all. The second
  // keeps the header and damages what follows, so the fault only shows when the schema is read.
  enum class Damage { NotADatabase, CorruptSchemaPage };
  for (Damage damage : {Damage::NotADatabase, Damage::CorruptSchemaPage}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    std::string original;
    if (damage == Damage::NotADatabase) {
      original = std::string(8192, 'x');
      std::ofstream(path_, std::ios::binary) << original;
      // A leftover journal beside the damaged file, with a recognisable text that the end of the
      // test looks for.
      std::ofstream(path_ + "-wal", std::ios::binary) << "stale journal";
    } else {
      {
        auto index = open();
        add_note(*index, "n1", "a.md");
      }
      // Opening for both reading and writing keeps the existing contents; opening for writing
      // alone would empty the file.
      std::fstream f(path_, std::ios::binary | std::ios::in | std::ios::out);
      // The SQLite header takes up the first 100 bytes. Writing 200 bytes from offset 100
      // therefore leaves it intact and destroys the start of the schema table on the first page.
      f.seekp(100);
      const std::string garbage(200, '\xAB');
      f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
      f.close();
      std::ifstream in(path_, std::ios::binary);
      // Read after the damage is done, since the file set aside must equal the damaged bytes and
      // not the earlier good ones.
      original.assign(std::istreambuf_iterator<char>(in), {});
    }

    testing::internal::CaptureStderr();
    auto index = Index::open(path_);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(index) << index.error().message();

    EXPECT_TRUE(err.starts_with("quorvane: index database ")) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(count(**index, "notes"), 0);
    EXPECT_EQ(text(**index, "SELECT value FROM meta WHERE key = 'schema_version'"), "5");

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename().string().starts_with("index.sqlite.corrupt-")) {
        aside.push_back(entry.path());
      }
    }
    // The directory is listed in no particular order and more than one name may carry the prefix,
    // so sorting makes the choice of the first entry repeatable.
    std::sort(aside.begin(), aside.end());
    ASSERT_FALSE(aside.empty());
    std::ifstream kept(aside[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), original)
        << "the damaged file is kept for inspection, byte for byte";
    // A stale journal must never be replayed into the new database.
    std::ifstream wal(path_ + "-wal", std::ios::binary);
    // The new database may have a journal of its own or none. A file that cannot be opened reads
    // as empty, so both cases pass as long as the old text is gone.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(wal), {}).find("stale"),
              std::string::npos);
  }
}

TEST_F(IndexOpen, BatchCommitsOrRollsBackAsAWhole) {
  auto index = open();
  // The value returned by the function comes out of batch after the commit, here the 7.
  auto ok = index->batch([](Index& i) -> Result<int> {
    QV_TRY(i.database().execute("INSERT INTO terms (term) VALUES ('a')"));
    return 7;
  });
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);

  // The insert succeeds and the returned error alone causes the rollback. The caller gets that
  // same error back, and the final count of 1 is the row from the first batch.
  auto failed = index->batch([](Index& i) -> Result<void> {
    QV_TRY(i.database().execute("INSERT INTO terms (term) VALUES ('b')"));
    return std::unexpected(Error::invalid("stop"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), Error::invalid("stop"));
  EXPECT_FALSE(index->database().in_transaction());
  EXPECT_EQ(count(*index, "terms"), 1);
}

// A batch takes the write lock at BEGIN. Had it begun deferred, its first read would pin a
// snapshot that the other program's commit makes stale, and its first write would then fail
// at once with "database is locked" instead of waiting.
TEST_F(IndexOpen, BatchWaitsForAnotherProgramsWriter) {
  auto first = open();
  auto second = open();
  std::promise<void> writing;
  std::thread other([&] {
    auto result = first->batch([&](Index& i) -> Result<void> {
      QV_TRY(i.database().execute("INSERT INTO terms (term) VALUES ('from-first')"));
      // Signals only after the insert, so the write lock is certainly held when the second batch
      // starts. It is then kept for 300 ms, well within the busy timeout of 5000 ms.
      writing.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      return {};
    });
    EXPECT_TRUE(result) << result.error().message();
  });
  writing.get_future().wait();
  auto result = second->batch([](Index& i) -> Result<void> {
    // The read comes before the write on purpose: this is the order in which a deferred
    // transaction would run into the stale snapshot.
    auto s = QV_TRY(i.database().prepare("SELECT count(*) FROM terms"));
    QV_TRY(s.step());
    return i.database().execute("INSERT INTO terms (term) VALUES ('from-second')");
  });
  // The join comes before the fatal check, because a failed ASSERT_TRUE leaves the test at once
  // and destroying a thread that is still joinable ends the whole program.
  other.join();
  ASSERT_TRUE(result) << result.error().message();
  // Both rows are present: the second batch waited for the first to commit and then added its own.
  EXPECT_EQ(count(*second, "terms"), 2);
}

}  // namespace
}  // namespace quorvane::index
