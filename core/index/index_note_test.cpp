// Note indexing: a note's rows change all together or not at all, an unchanged note writes
// nothing, full-text rows follow their chunks, and two files declaring one id both stay
// indexed.
#include "core/index/index.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/index/digest.h"
#include "core/index/graph_types.h"

namespace quorvane::index {
namespace {

namespace fs = std::filesystem;

using Rows = std::vector<std::string>;

// Every row of every table the note writer touches, as text, in a stable order.
constexpr std::string_view kSnapshotQueries[] = {
    "SELECT id, path, folder, title, stem_key, title_key, kind, status, source, created, updated, "
    "importance, verified, review_due, valid_from, valid_to, supersedes, superseded_by, "
    "content_hash FROM notes ORDER BY id",
    "SELECT chunk_id, note_id, heading_path, text, position FROM chunks ORDER BY chunk_id",
    "SELECT rowid, text, title, heading_path FROM chunks_fts ORDER BY rowid",
    "SELECT from_id, target, target_key FROM links ORDER BY rowid",
    "SELECT note_id, tag FROM tags ORDER BY rowid",
    "SELECT note_id, alias FROM aliases ORDER BY rowid",
    "SELECT note_id, path FROM assets ORDER BY rowid",
    "SELECT term, quote(vector) FROM terms ORDER BY term",
    "SELECT path, mtime_ns, size, content_hash FROM file_stamps ORDER BY path",
    "SELECT chunk_id, quote(vector) FROM chunk_vectors ORDER BY chunk_id",
};

// These two answer the existence question that index_note asks about another file holding a
// declared id. A yes leaves the id with that holder, a no lets the file being indexed take it
// over.
const PathExists kAllExist = [](std::string_view) { return true; };
const PathExists kNoneExist = [](std::string_view) { return false; };

// Each test works on a database file in a temporary directory of its own. Writes that should
// succeed go through index(), which records any error as a test failure. Tests that expect an
// error call index_->index_note themselves and inspect the result. All reads use the index's own
// connection, so they also see rows that are not committed yet; tests about commits open a second
// connection.
class IndexNote : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string
    // and the real name is known after the call.
    std::string pattern = (fs::temp_directory_path() / "qv-note-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    reopen();
  }
  void TearDown() override {
    // Closes the connection first, so the database files are no longer in use when their directory
    // goes.
    index_.reset();
    fs::remove_all(dir_);
  }
  // Closes the old connection before opening the same file again, so the checks made at opening
  // run afresh and the in-memory caches start over. References obtained from db() before the call
  // are dangling afterwards.
  void reopen() {
    index_.reset();
    auto opened = Index::open((dir_ / "index.sqlite").string());
    ASSERT_TRUE(opened) << opened.error().message();
    index_ = std::move(*opened);
  }

  Database& db() { return index_->database(); }

  // Returns each row as one string with its columns joined by " | ". A null column prints as NULL,
  // so it looks the same as the text NULL. An empty param is not bound at all: a query with ?1
  // would then compare against null and find nothing.
  Rows rows(std::string_view sql, std::string_view param = {}) {
    Rows out;
    auto s = db().prepare(sql);
    EXPECT_TRUE(s) << s.error().message();
    if (!s) return out;
    if (!param.empty()) {
      EXPECT_TRUE(s->bind(1, param));
    }
    // A step that fails ends the loop just as the end of the rows does, so a read error shows up
    // as missing rows in the caller's comparison.
    while (s->step().value_or(false)) {
      std::string row;
      for (int c = 0; c < s->column_count(); ++c) {
        if (c > 0) row += " | ";
        row += s->column_is_null(c) ? "NULL" : std::string(s->column_text(c));
      }
      out.push_back(row);
    }
    return out;
  }
  std::string one(std::string_view sql, std::string_view param = {}) {
    Rows r = rows(sql, param);
    return r.empty() ? "<none>" : r.front();
  }
  // Keeps one list of rows per query, in the order of the query table, so two snapshots are equal
  // only if every listed table reads the same. Vectors pass through quote(), which turns their
  // bytes into hex text that can be compared.
  std::vector<Rows> snapshot() {
    std::vector<Rows> all;
    for (std::string_view q : kSnapshotQueries) all.push_back(rows(q));
    return all;
  }
  // Stands in for a file scan: the stamp takes the hash of the stored note and invented values for
  // time and size. For a path that is not indexed the SELECT yields no row, so nothing is inserted
  // and the call still succeeds.
  void stamp(std::string_view path) {
    ASSERT_TRUE(
        db().execute("INSERT OR REPLACE INTO file_stamps (path, mtime_ns, size, content_hash) "
                     "SELECT path, 1, 2, content_hash FROM notes WHERE path = ?1",
                     path));
  }
  // Passes on index_note's answer: true when the note was written, false when its text was
  // unchanged. An error also returns false, but the check before it has already failed the test,
  // so a caller's EXPECT_FALSE cannot hide it.
  bool index(std::string_view path, std::string_view text, const PathExists& exists = kAllExist) {
    auto r = index_->index_note(path, text, exists);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(false);
  }

  fs::path dir_;
  std::unique_ptr<Index> index_;
};

// One note that fills every table written for a note: two chunks, two links, two tags, two aliases
// and one asset. Other tests replace "again" in the body and "beta" in the tags, so both words
// must stay in the text.
constexpr std::string_view kRich =
    "---\n"
    "title: Plan\n"
    "tags: [alpha, beta]\n"
    "aliases: [Roadmap, Road map]\n"
    "---\n"
    "Intro with [[Other Note]] and [[notes/Third.md]] and ![img](img/pic.png).\n"
    "\n"
    "## Section\n"
    "Cache layout rules. Cache layout rules again.\n";

TEST_F(IndexNote, WritesEveryRowOfTheNote) {
  ASSERT_TRUE(index("notes/Plan.md", kRich));
  // The front matter declares no id, so the note must be stored under the one derived from its
  // path.
  const std::string id = path_note_id("notes/Plan.md");
  // The directory notes/ is stored as folder "user", and the status is null because that folder
  // has no default. The content hash covers the whole text with its front matter, so an edit to
  // the tags alone counts as a change too.
  EXPECT_EQ(one("SELECT id, path, folder, title, stem_key, title_key, status, content_hash "
                "FROM notes"),
            id + " | notes/Plan.md | user | Plan | plan | plan | NULL | " + sha256_hex(kRich));

  Rows chunks = rows("SELECT chunk_id, note_id, heading_path, text, position FROM chunks");
  ASSERT_EQ(chunks.size(), 2u);
  // Full-text rows carry their chunk's id, text and heading path, and the note's title.
  Rows fts = rows(
      "SELECT c.chunk_id FROM chunks c JOIN chunks_fts f ON f.rowid = c.chunk_id "
      "WHERE f.text = c.text AND f.heading_path = c.heading_path AND f.title = 'Plan'");
  // The join proves that both chunks have a matching full-text row; the count after it proves that
  // there are no further rows without a chunk.
  EXPECT_EQ(fts.size(), 2u);
  EXPECT_EQ(one("SELECT count(*) FROM chunks_fts"), "2");
  // The heading path starts with the note's title and continues with the headings, joined by
  // U+203A. Position 1 is the chunk under "## Section"; the introduction forms the other one.
  EXPECT_EQ(one("SELECT heading_path, position FROM chunks WHERE position = 1"),
            "Plan \u203A Section | 1");

  // The target is kept as written, while the key is what links are matched by: "notes/Third.md"
  // loses its directory and extension and is lowercased to "third". The image is no link; it
  // appears among the assets.
  EXPECT_EQ(rows("SELECT from_id, target, target_key FROM links ORDER BY rowid"),
            (Rows{id + " | Other Note | other note", id + " | notes/Third.md | third"}));
  EXPECT_EQ(rows("SELECT tag FROM tags ORDER BY rowid"), (Rows{"alpha", "beta"}));
  EXPECT_EQ(rows("SELECT alias FROM aliases ORDER BY rowid"), (Rows{"Roadmap", "Road map"}));
  EXPECT_EQ(rows("SELECT note_id, path FROM assets"), (Rows{id + " | notes/img/pic.png"}));
  Rows terms = rows("SELECT term FROM terms WHERE vector IS NULL");
  std::set<std::string> term_set(terms.begin(), terms.end());
  // The list holds just the terms without a vector, so a total of the same size means that no term
  // has one.
  EXPECT_EQ(one("SELECT count(*) FROM terms"), std::to_string(terms.size()))
      << "new terms carry no vector";
  // Terms are lowercased and include pairs of neighbouring words, such as "cache layout", as well
  // as words from headings.
  for (const char* term : {"cache", "layout", "cache layout", "intro", "section"}) {
    EXPECT_TRUE(term_set.count(term)) << term;
  }
}

TEST_F(IndexNote, FolderDefaultsAndReviewDates) {
  struct Case {
    const char* path;
    const char* front_matter;
    const char* want;  // status | review_due
  };
  // Facts fall due 180 days after the verified date, or after the created date if there is none:
  // 2024-01-01 gives 2024-06-29 and 2024-02-01 gives 2024-07-30. One month after 2024-01-31 is cut
  // to the end of February, the 29th. An interval that cannot be read, such as 10D with a capital
  // letter, gives no date instead of the default. Notes in the "user" folder get no date even with
  // a valid interval.
  const Case cases[] = {
      {"decisions/d.md", "created: 2024-01-01", "accepted | NULL"},
      {"facts/f.md", "created: 2024-01-01", "valid | 2024-06-29"},
      {"facts/f.md", "verified: 2024-02-01\ncreated: 2024-01-01", "valid | 2024-07-30"},
      {"facts/f.md", "status: retired\ncreated: 2024-01-31\nreview_every: 1m",
       "retired | 2024-02-29"},
      {"facts/f.md", "created: 2024-01-01\nreview_every: 10D", "valid | NULL"},
      {"facts/f.md", "title: no dates", "valid | NULL"},
      {"memory/m.md", "created: 2024-01-01", "NULL | NULL"},
      {"notes/u.md", "created: 2024-01-01\nreview_every: 1d", "NULL | NULL"},
      {"decisions/d.md", "status: proposed", "proposed | NULL"},
  };
  // All cases share one database, so a later case for the same path replaces the row of the
  // earlier one. index() must return true each time, which needs a text that differs from the one
  // stored for that path.
  for (const Case& c : cases) {
    std::string text = std::string("---\n") + c.front_matter + "\n---\nbody\n";
    ASSERT_TRUE(index(c.path, text)) << c.path << " " << c.front_matter;
    EXPECT_EQ(one("SELECT status, review_due FROM notes WHERE path = ?1", c.path), c.want)
        << c.path << " " << c.front_matter;
  }
}

// Every column has a value of its own where possible, so a swapped binding shows. The stem key
// comes from the file name and the title key from the title, hence "keys" and "api keys". The
// review date counts from the verified date, not from the created one: 2024-02-01 plus two weeks
// is 2024-02-15.
TEST_F(IndexNote, ColumnsComeFromTheFrontMatter) {
  ASSERT_TRUE(index("facts/Keys.md",
                    "---\nid: 01HX\ntitle: API Keys\nkind: howto\nsource: agent\n"
                    "created: 2024-01-31T10:00:00Z\nupdated: 2024-02-01\nimportance: 4\n"
                    "verified: 2024-02-01\nreview_every: 2w\nvalid_from: 2024-01-01\n"
                    "valid_to: 2025-01-01\nsupersedes: 01HW\nsuperseded_by: 01HY\n---\nx\n"));
  EXPECT_EQ(one("SELECT id, folder, title, stem_key, title_key, kind, source, created, updated, "
                "importance, verified, review_due, valid_from, valid_to, supersedes, "
                "superseded_by FROM notes"),
            "01HX | facts | API Keys | keys | api keys | howto | agent | 2024-01-31T10:00:00Z | "
            "2024-02-01 | 4 | 2024-02-01 | 2024-02-15 | 2024-01-01 | 2025-01-01 | 01HW | 01HY");
  // rows() prints the number 4 and the text "4" alike, so the stored type needs a question of its
  // own.
  EXPECT_EQ(one("SELECT typeof(importance) FROM notes"), "integer");
}

TEST_F(IndexNote, PathDerivedIdFollowsThePath) {
  // The literal pins the derivation. If path_note_id gave another result, notes already stored
  // without a declared id would no longer match their ids, and links rows refer to notes by id.
  EXPECT_EQ(path_note_id("a.md"), "p_fecccc97532467adbf93");
  ASSERT_TRUE(index("a.md", "hello"));
  EXPECT_EQ(one("SELECT id FROM notes WHERE path = 'a.md'"), "p_fecccc97532467adbf93");
  // The text equals that of a.md, yet the note is written: whether a text is unchanged is judged
  // per path, and the id depends on the path and not on the content.
  ASSERT_TRUE(index("b.md", "hello"));
  EXPECT_EQ(one("SELECT id FROM notes WHERE path = 'b.md'"), path_note_id("b.md"));
}

TEST_F(IndexNote, UnchangedTextWritesNothing) {
  ASSERT_TRUE(index("notes/Plan.md", kRich));
  const Rows chunk_ids = rows("SELECT chunk_id FROM chunks ORDER BY chunk_id");
  // SQLite's counter adds up every row inserted, updated or deleted on this connection. It would
  // therefore also reveal a note that was deleted and stored again with equal contents, which a
  // comparison of the rows could miss.
  const auto changes = sqlite3_total_changes64(db().handle());
  EXPECT_FALSE(index("notes/Plan.md", kRich));
  EXPECT_EQ(sqlite3_total_changes64(db().handle()), changes) << "nothing may be written";
  EXPECT_EQ(rows("SELECT chunk_id FROM chunks ORDER BY chunk_id"), chunk_ids);
}

TEST_F(IndexNote, ChangedTextReplacesEveryRow) {
  ASSERT_TRUE(index("notes/Plan.md", kRich));
  stamp("notes/Plan.md");
  const Rows old_ids = rows("SELECT chunk_id FROM chunks ORDER BY chunk_id");
  // Hangs a vector on one of the old chunks, to see it disappear with that chunk. rows() returns
  // text, so the id is turned back into a number.
  ASSERT_TRUE(db().execute("INSERT INTO chunk_vectors (chunk_id, vector) VALUES (?1, x'00')",
                           std::stoll(old_ids[0])));
  // Gives one existing term a vector. The changed text still contains "cache", so the rewrite
  // meets that term again and must not reset it to null.
  ASSERT_TRUE(db().execute("UPDATE terms SET vector = x'01' WHERE term = 'cache'"));
  index_->graph_cache().put(0, std::make_shared<CachedGraph>());

  std::string changed(kRich);
  // The first edit changes a chunk and the second a tag, while links, aliases and the asset stay
  // as they were. Their counts must remain 2, 2 and 1, which shows that the old rows are replaced
  // and not added to.
  changed.replace(changed.find("again"), 5, "twice");
  changed.replace(changed.find("beta"), 4, "gamma");
  ASSERT_TRUE(index("notes/Plan.md", changed));

  Rows new_ids = rows("SELECT chunk_id FROM chunks ORDER BY chunk_id");
  ASSERT_EQ(new_ids.size(), 2u);
  // Every full-text row belongs to a current chunk; none of the old ones is left.
  EXPECT_EQ(rows("SELECT rowid FROM chunks_fts ORDER BY rowid"), new_ids);
  // MATCH asks the full-text index itself, so this also catches old words left there after their
  // chunk row has gone.
  EXPECT_EQ(one("SELECT count(*) FROM chunks_fts WHERE chunks_fts MATCH 'again'"), "0");
  EXPECT_EQ(one("SELECT count(*) FROM chunk_vectors"), "0") << "old vectors go with their chunks";
  EXPECT_EQ(rows("SELECT tag FROM tags ORDER BY rowid"), (Rows{"alpha", "gamma"}));
  EXPECT_EQ(one("SELECT count(*) FROM links"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM aliases"), "2");
  EXPECT_EQ(one("SELECT count(*) FROM assets"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM file_stamps"), "0")
      << "the stamp no longer describes the file";
  EXPECT_EQ(one("SELECT quote(vector) FROM terms WHERE term = 'cache'"), "X'01'")
      << "an existing term keeps its vector";
  EXPECT_EQ(one("SELECT content_hash FROM notes"), sha256_hex(changed));
  // A graph built from the previous rows must not be handed out after the rewrite.
  EXPECT_TRUE(index_->graph_cache().empty());
}

// One failing statement anywhere in the write must leave the note's previous rows, its stamp
// and the caches exactly as they were, and no transaction open. Each case arms a trigger that
// makes one step of the write fail.
TEST_F(IndexNote, AFailedWriteLeavesThePreviousRows) {
  // The triggers fail the write at different depths. The WHEN clauses let part of a step succeed
  // first: position 1 fails after another chunk is in, and "gamma" comes after the tag "alpha".
  // The word "twice" occurs only in the changed text, so it is still a new term in every round.
  // RAISE(ABORT) undoes just the failing statement and leaves the transaction open, so the
  // rollback has to come from index_note.
  const char* triggers[] = {
      "CREATE TRIGGER fail BEFORE DELETE ON file_stamps BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE DELETE ON chunks BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON notes BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail AFTER INSERT ON chunks WHEN NEW.position = 1 "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON links BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON tags WHEN NEW.tag = 'gamma' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON aliases BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON assets BEGIN SELECT RAISE(ABORT, 'injected'); END",
      "CREATE TRIGGER fail BEFORE INSERT ON terms WHEN NEW.term = 'twice' "
      "BEGIN SELECT RAISE(ABORT, 'injected'); END",
  };
  std::string changed(kRich);
  changed.replace(changed.find("again"), 5, "twice");
  changed.replace(changed.find("beta"), 4, "gamma");

  for (const char* trigger : triggers) {
    ASSERT_TRUE(index("notes/Plan.md", kRich));
    stamp("notes/Plan.md");
    index_->graph_cache().put(0, std::make_shared<CachedGraph>());
    // Taken after the stamp is written, so the comparison also covers the stamp that a successful
    // write would have deleted.
    const auto before = snapshot();
    ASSERT_TRUE(db().exec(trigger));

    auto result = index_->index_note("notes/Plan.md", changed, kAllExist);
    ASSERT_FALSE(result) << trigger;
    EXPECT_EQ(result.error().kind(), ErrorKind::Sqlite);
    // The message proves that the write stopped at the armed trigger and not at some other error.
    EXPECT_EQ(result.error().text(), "injected");
    EXPECT_FALSE(db().in_transaction()) << trigger;
    EXPECT_EQ(snapshot(), before) << trigger;
    EXPECT_FALSE(index_->graph_cache().empty()) << "caches stay valid for the unchanged rows";

    // All triggers share the name "fail", so each must be dropped before the next is created.
    // Removing the note makes the first index() of the next round write again; with the note still
    // stored it would report the text as unchanged and return false.
    ASSERT_TRUE(db().exec("DROP TRIGGER fail"));
    ASSERT_TRUE(index_->remove("notes/Plan.md"));
  }
}

// A note whose file changed since its text was read is not stored: the test runs with the
// database's write lock held (no other program can store between the answer and the commit),
// and a "no" rolls the note back, leaving the newer rows another program stored.
TEST_F(IndexNote, RowsOfATextTheFileNoLongerHoldsAreRolledBack) {
  ASSERT_TRUE(index("notes/Plan.md", kRich));
  const auto before = snapshot();
  auto other = Database::open((dir_ / "index.sqlite").string());
  ASSERT_TRUE(other) << other.error().message();
  // Starts as true, so the test also fails if index_note never calls the function below.
  bool others_could_write = true;
  const StillCurrent stale = [&] {
    // Another connection must not get the write lock now.
    others_could_write = other->exec("BEGIN IMMEDIATE").has_value();
    if (others_could_write) (void)other->exec("ROLLBACK");  // Only probed.
    return false;
  };
  auto result = index_->index_note("notes/Plan.md", "# Older\n", kAllExist, stale);
  ASSERT_FALSE(result);
  // The refusal arrives as an error of its own kind, so callers can tell it from a database
  // failure and treat the note as not written.
  EXPECT_TRUE(Index::is_stale(result.error())) << result.error().message();
  EXPECT_FALSE(others_could_write);
  EXPECT_FALSE(db().in_transaction());
  EXPECT_EQ(snapshot(), before);

  // Inside a batch the rest of the batch goes on.
  auto batch = index_->batch([&](Index& i) -> Result<void> {
    // The refusal is checked here and not returned from the function, because an error returned
    // from it would roll back the whole batch. The note after it is passed through QV_TRY, so a
    // failure there does end the batch.
    auto refused = i.index_note("notes/Plan.md", "# Older\n", kAllExist, [] { return false; });
    EXPECT_TRUE(!refused && Index::is_stale(refused.error()));
    QV_TRY(i.index_note("b.md", "plain", kAllExist, [] { return true; }));
    return {};
  });
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_EQ(one("SELECT count(*) FROM notes WHERE path = 'b.md'"), "1");
  // The batch has committed, yet the title is still that of the stored note: the refused write was
  // undone by itself within the larger transaction.
  EXPECT_EQ(one("SELECT title FROM notes WHERE path = 'notes/Plan.md'"), "Plan");
}

// The connection really left the transaction: a second connection sees later writes.
TEST_F(IndexNote, LaterWritesAreCommittedAfterAFailure) {
  // The trigger stays armed for the whole test. The text "#tag" yields a tag row and fails, while
  // "plain" has no tag and never reaches the trigger.
  ASSERT_TRUE(db().exec(
      "CREATE TRIGGER fail BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  ASSERT_FALSE(index_->index_note("a.md", "#tag", kAllExist));
  ASSERT_TRUE(index("b.md", "plain"));
  // A second connection sees committed rows only. Had the failure left a transaction open, b.md
  // would be visible to the first connection and missing here.
  auto other = Index::open((dir_ / "index.sqlite").string());
  ASSERT_TRUE(other);
  auto s = (*other)->database().prepare("SELECT path FROM notes");
  ASSERT_TRUE(s->step().value());
  EXPECT_EQ(s->column_text(0), "b.md");
  EXPECT_FALSE(s->step().value());
}

TEST_F(IndexNote, AFailedNoteInsideABatchLeavesTheBatchUsable) {
  ASSERT_TRUE(db().exec(
      "CREATE TRIGGER fail BEFORE INSERT ON tags BEGIN SELECT RAISE(ABORT, 'injected'); END"));
  auto result = index_->batch([](Index& i) -> Result<int> {
    int failures = 0;
    // The error is counted and not returned, so the batch lives on. Whatever a.md had written
    // before its tag failed must be undone without touching the surrounding transaction, and the
    // commit then holds b.md alone.
    if (!i.index_note("a.md", "#tag", kAllExist)) ++failures;
    QV_TRY(i.index_note("b.md", "plain", kAllExist));
    return failures;
  });
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(*result, 1);
  EXPECT_EQ(rows("SELECT path FROM notes"), (Rows{"b.md"}));
  EXPECT_EQ(one("SELECT count(*) FROM chunks"), "1");
}

// The index remembers which vocabulary terms it stored, to skip inserting them again; that
// memory must not outlive a rollback of the insert, nor another program's commit.
TEST_F(IndexNote, TermsUndoneByARollbackOrAnotherProgramAreWrittenAgain) {
  // The note itself is indexed without error; the error returned afterwards rolls its terms back
  // together with the rest.
  auto failed = index_->batch([](Index& i) -> Result<int> {
    QV_TRY(i.index_note("a.md", "Walrus and carpenter", kAllExist));
    return std::unexpected(Error::invalid("stop"));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(one("SELECT count(*) FROM terms WHERE term = 'walrus'"), "0");
  // If the memory of stored terms had survived the rollback, "walrus" would be skipped here and
  // the count below would be 0.
  ASSERT_TRUE(index("b.md", "Walrus again"));
  EXPECT_EQ(one("SELECT count(*) FROM terms WHERE term = 'walrus'"), "1");

  auto other = Index::open((dir_ / "index.sqlite").string());
  ASSERT_TRUE(other);
  // The terms vanish through another connection, and nothing tells index_ directly. It has to
  // notice the foreign commit by itself before it trusts its memory for c.md.
  ASSERT_TRUE((*other)->database().exec("DELETE FROM terms"));
  ASSERT_TRUE(index("c.md", "Walrus once more"));
  EXPECT_EQ(one("SELECT count(*) FROM terms WHERE term = 'walrus'"), "1");
}

TEST_F(IndexNote, TextIsStoredVerbatimNeverSplicedIntoSql) {
  const std::string path = "notes/it's \"x\"; DROP TABLE notes; --.md";
  // In the file the alias reads "x\" OR 1=1 --", where the backslash escapes the quote for YAML,
  // so the stored value has the quote without the backslash. Each value must come back exactly,
  // which holds when it is bound as a parameter.
  const std::string text =
      "---\ntitle: \"Robert'); DROP TABLE notes;--\"\ntags: [\"a'b\"]\n"
      "aliases: [\"x\\\" OR 1=1 --\"]\n---\n[[it's]] body ' \" ; --\n";
  ASSERT_TRUE(index(path, text));
  EXPECT_EQ(one("SELECT path, title FROM notes"), path + " | Robert'); DROP TABLE notes;--");
  EXPECT_EQ(one("SELECT tag FROM tags"), "a'b");
  EXPECT_EQ(one("SELECT alias FROM aliases"), "x\" OR 1=1 --");
  EXPECT_EQ(one("SELECT target FROM links"), "it's");
  EXPECT_EQ(one("SELECT text FROM chunks"), "[[it's]] body ' \" ; --");
  // The lookup by path has to cope with the quotes as well: false means that the stored row was
  // found and its text recognised as unchanged.
  EXPECT_FALSE(index(path, text));
  ASSERT_TRUE(index_->remove(path));
  EXPECT_EQ(one("SELECT count(*) FROM notes"), "0");
}

TEST_F(IndexNote, RemoveDeletesEveryRowAndTheStamp) {
  ASSERT_TRUE(index("notes/Plan.md", kRich));
  // The second note is the control: removing the first must leave its row, its chunk and its
  // full-text row alone.
  ASSERT_TRUE(index("other.md", "# Other\nkept"));
  stamp("notes/Plan.md");
  index_->graph_cache().put(0, std::make_shared<CachedGraph>());
  ASSERT_TRUE(index_->remove("notes/Plan.md"));
  EXPECT_EQ(rows("SELECT path FROM notes"), (Rows{"other.md"}));
  EXPECT_EQ(one("SELECT count(*) FROM chunks_fts"), "1");
  EXPECT_EQ(rows("SELECT rowid FROM chunks_fts"), rows("SELECT chunk_id FROM chunks"));
  // The other note has no links, tags, aliases or images and was never stamped, so these tables
  // must be completely empty.
  for (const char* table : {"links", "tags", "aliases", "assets", "file_stamps"}) {
    EXPECT_EQ(one(std::string("SELECT count(*) FROM ") + table), "0") << table;
  }
  EXPECT_TRUE(index_->graph_cache().empty());
  EXPECT_FALSE(db().in_transaction());

  // A path that is not indexed is no error, and a stray stamp of it goes too.
  ASSERT_TRUE(
      db().execute("INSERT INTO file_stamps (path, mtime_ns, size, content_hash) VALUES "
                   "('gone.md', 1, 1, 'h')"));
  ASSERT_TRUE(index_->remove("gone.md"));
  EXPECT_EQ(one("SELECT count(*) FROM file_stamps"), "0");
}

// Two files declaring one id: the file that holds it keeps it while it exists; the other is
// indexed under its own path-derived id. Neither disappears, and re-indexing unchanged files
// writes nothing.
TEST_F(IndexNote, DuplicateDeclaredIdsKeepBothNotes) {
  const std::string a = "---\nid: X1\n---\nfirst\n";
  const std::string b = "---\nid: X1\n---\nsecond\n";
  ASSERT_TRUE(index("a.md", a));
  std::vector<std::string> asked;
  // Answers yes like the default and also records each path it is asked about. The expected list
  // shows that only the current holder of the id is looked up, and only once.
  const PathExists recorder = [&](std::string_view p) {
    asked.emplace_back(p);
    return true;
  };
  ASSERT_TRUE(index("b.md", b, recorder));
  EXPECT_EQ(asked, (std::vector<std::string>{"a.md"}));
  EXPECT_EQ(rows("SELECT path, id FROM notes ORDER BY path"),
            (Rows{"a.md | X1", "b.md | " + path_note_id("b.md")}));
  EXPECT_EQ(one("SELECT count(*) FROM chunks"), "2");

  // A rescan of the unchanged folder re-indexes nothing.
  const auto changes = sqlite3_total_changes64(db().handle());
  EXPECT_FALSE(index("a.md", a));
  // The stored id of b.md differs from the one its text declares. That alone must not count as a
  // change, or every scan would write the note again.
  EXPECT_FALSE(index("b.md", b));
  EXPECT_EQ(sqlite3_total_changes64(db().handle()), changes);

  // The holder keeps its id across its own edits.
  ASSERT_TRUE(index("a.md", a + "more\n"));
  EXPECT_EQ(one("SELECT id FROM notes WHERE path = 'a.md'"), "X1");

  // Once the holder's file is gone, the next write of the newcomer takes the id.
  ASSERT_TRUE(index("b.md", b + "more\n", kNoneExist));
  EXPECT_EQ(rows("SELECT path, id FROM notes ORDER BY path"), (Rows{"b.md | X1"}));
  EXPECT_EQ(rows("SELECT rowid FROM chunks_fts"), rows("SELECT chunk_id FROM chunks"));
}

// A note file renamed outside the program: the new path declares the id, the old file is gone,
// so the new path takes the id over and the old row goes at once.
TEST_F(IndexNote, RenamedFileWithDeclaredIdReplacesTheOldRow) {
  const std::string text = "---\nid: X2\n---\nbody\n";
  ASSERT_TRUE(index("old.md", text));
  stamp("old.md");
  // Only old.md is reported missing, as after a rename. The stamp written above must go with the
  // old row, since its path has no note any more.
  ASSERT_TRUE(index("new.md", text, [](std::string_view p) { return p != "old.md"; }));
  EXPECT_EQ(rows("SELECT path, id FROM notes"), (Rows{"new.md | X2"}));
  EXPECT_EQ(one("SELECT count(*) FROM chunks_fts"), "1");
  EXPECT_EQ(one("SELECT count(*) FROM file_stamps"), "0");
}

TEST_F(IndexNote, WithoutAnExistenceTestTheHolderKeepsItsId) {
  ASSERT_TRUE(index("a.md", "---\nid: X3\n---\na\n"));
  // An empty PathExists can give no answer, and the doubt counts in favour of the holder: a.md
  // keeps X3 and b.md falls back to its path-derived id, as if a.md were known to exist.
  ASSERT_TRUE(index("b.md", "---\nid: X3\n---\nb\n", PathExists()));
  EXPECT_EQ(rows("SELECT path, id FROM notes ORDER BY path"),
            (Rows{"a.md | X3", "b.md | " + path_note_id("b.md")}));
}

// A version-5 database made before the aliases table existed: unchanged notes get their
// aliases back without being rewritten.
TEST_F(IndexNote, PendingAliasBackfillRewritesAliasesOfUnchangedNotes) {
  const std::string text = "---\naliases: [One, Two]\n---\nbody\n";
  ASSERT_TRUE(index("a.md", text));
  // Opening a database that has notes but no aliases table creates the table and marks the
  // backfill as owed, so the reopening is part of the setup.
  ASSERT_TRUE(db().exec("DROP TABLE aliases"));
  reopen();
  ASSERT_TRUE(index_->needs_alias_backfill());
  const Rows chunk_ids = rows("SELECT chunk_id FROM chunks");
  index_->graph_cache().put(0, std::make_shared<CachedGraph>());

  // The result speaks of the note alone: it is false although alias rows were written. The graph
  // cache is cleared all the same.
  EXPECT_FALSE(index("a.md", text));
  EXPECT_EQ(rows("SELECT alias FROM aliases ORDER BY rowid"), (Rows{"One", "Two"}));
  EXPECT_EQ(rows("SELECT chunk_id FROM chunks"), chunk_ids) << "the note itself is not rewritten";
  EXPECT_TRUE(index_->graph_cache().empty());
  // While the backfill is pending, each pass over an unchanged note writes its aliases again. The
  // old ones must be deleted first, or the count would rise from 2 to 4.
  EXPECT_FALSE(index("a.md", text));
  EXPECT_EQ(one("SELECT count(*) FROM aliases"), "2") << "rebuilt, not duplicated";

  // Ends the pending state, after which an unchanged note again causes no writes at all.
  ASSERT_TRUE(index_->finish_alias_backfill());
  const auto changes = sqlite3_total_changes64(db().handle());
  EXPECT_FALSE(index("a.md", text));
  EXPECT_EQ(sqlite3_total_changes64(db().handle()), changes);
}

}  // namespace
}  // namespace quorvane::index
