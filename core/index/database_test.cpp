// The SQLite layer: statements bind and read values exactly, the cache prepares each text
// once, and the guards never leave the connection inside a transaction.
#include "core/index/database.h"

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::index {
namespace {

// Drives a real SQLite file through statements, the statement cache and the two guards, and checks
// what reaches the tables and whether a transaction is left open. Each test gets its own temporary
// directory and a fresh connection in db_, with the tables already created. Tests write through
// db_, often inside a guard, then look at the outcome with count() and in_transaction(). Guards
// and statements are locals of the test body, so they are gone before TearDown closes the
// connection they borrow from.
class DatabaseTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a mutable string;
    // afterwards it holds the directory's real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "qv-db-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto db = Database::open((dir_ / "test.sqlite").string());
    ASSERT_TRUE(db) << db.error().message();
    db_.emplace(std::move(*db));
    ASSERT_TRUE(
        db_->exec("PRAGMA foreign_keys = ON;"
                  "CREATE TABLE t (k INTEGER PRIMARY KEY, v);"
                  "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                  "CREATE TABLE child (p INTEGER REFERENCES parent(id) "
                  "  DEFERRABLE INITIALLY DEFERRED);"));
  }
  void TearDown() override {
    // Close the connection before its file is deleted.
    db_.reset();
    std::filesystem::remove_all(dir_);
  }

  // A table name cannot be a bound parameter, so it is joined into the SQL; pass constant names
  // only. Using prepare keeps this query out of the statement cache.
  std::int64_t count(std::string_view table) {
    auto s = db_->prepare("SELECT count(*) FROM " + std::string(table));
    EXPECT_TRUE(s);
    EXPECT_TRUE(s->step().value_or(false));
    return s->column_int64(0);
  }

  std::filesystem::path dir_;
  std::optional<Database> db_;
};

TEST_F(DatabaseTest, BoundValuesReadBackExactly) {
  const std::string tricky = "it's \"quoted\"; DROP TABLE t; --\n\xE2\x80\xBA";
  // The explicit length keeps the zero byte; built from the bare literal, the string would end
  // after "a".
  std::string with_nul("a\0b", 3);
  ASSERT_TRUE(db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", 1, tricky));
  ASSERT_TRUE(db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", 2, std::string()));
  ASSERT_TRUE(
      db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", 3, std::optional<std::string>()));
  // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
  // fit a signed 64-bit literal.
  ASSERT_TRUE(db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", 4,
                           std::int64_t{-9223372036854775807 - 1}));
  ASSERT_TRUE(db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", 5, with_nul));

  auto s = db_->prepare("SELECT v, typeof(v) FROM t ORDER BY k");
  ASSERT_TRUE(s);
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->column_text(0), tricky);
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->column_text(1), "text") << "an empty text must not become NULL";
  // An empty text gives an engaged optional holding "", while the NULL in the next row gives
  // nullopt.
  EXPECT_EQ(s->column_optional_text(0), std::optional<std::string>(""));
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->column_optional_text(0), std::nullopt);
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->column_int64(0), -9223372036854775807 - 1);
  ASSERT_TRUE(*s->step());
  EXPECT_EQ(s->column_text(0), with_nul);
  EXPECT_FALSE(*s->step());
  EXPECT_EQ(count("t"), 5) << "the table survived the text that looks like SQL";
}

TEST_F(DatabaseTest, BlobsRoundTrip) {
  // The leading zero byte would cut the value to nothing if it were handled as a C string.
  const std::byte bytes[] = {std::byte{0}, std::byte{0xff}, std::byte{0x10}};
  auto insert = db_->prepare("INSERT INTO t (k, v) VALUES (1, ?1)");
  ASSERT_TRUE(insert);
  ASSERT_TRUE(insert->bind_blob(1, bytes));
  ASSERT_TRUE(insert->run());
  auto s = db_->prepare("SELECT v FROM t");
  ASSERT_TRUE(*s->step());
  // The blob is a view into the current row, so s must not step or be dropped before the checks
  // below.
  auto blob = s->column_blob(0);
  ASSERT_EQ(blob.size(), 3u);
  EXPECT_EQ(blob[1], std::byte{0xff});
}

TEST_F(DatabaseTest, ErrorsCarryTheDatabaseMessageAndCode) {
  auto bad = db_->prepare("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Sqlite);
  EXPECT_EQ(bad.error().code(), SQLITE_ERROR);
  // message() carries the "index error: " prefix; text(), checked further down, is SQLite's
  // wording alone.
  EXPECT_EQ(bad.error().message(), "index error: near \"SELEKT\": syntax error");

  auto s = db_->prepare("SELECT ?1");
  ASSERT_TRUE(s);
  // The statement has one parameter, so index 2 is refused at the bind, before any step.
  auto out_of_range = s->bind(2, 1);
  ASSERT_FALSE(out_of_range);
  EXPECT_EQ(out_of_range.error().code(), SQLITE_RANGE);

  ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
  auto duplicate = db_->execute("INSERT INTO t (k) VALUES (1)");
  ASSERT_FALSE(duplicate);
  // This expects the primary result code, so switching the connection to extended codes would
  // break the comparison.
  EXPECT_EQ(duplicate.error().code(), SQLITE_CONSTRAINT);
  EXPECT_EQ(duplicate.error().text(), "UNIQUE constraint failed: t.k");
}

TEST_F(DatabaseTest, CachedStatementsArePreparedOnceAndResetWhenDropped) {
  // Each execute drops its borrowed statement on return, which lets the next pass borrow the same
  // text again.
  for (int k = 1; k <= 3; ++k) {
    ASSERT_TRUE(db_->execute("INSERT INTO t (k, v) VALUES (?1, ?2)", k, "v"));
  }
  EXPECT_EQ(db_->cached_count(), 1u);
  {
    auto s = db_->cached("SELECT k FROM t ORDER BY k");
    ASSERT_TRUE(s);
    ASSERT_TRUE(*s->step());
    EXPECT_EQ(s->column_int64(0), 1);
    // A second borrow while the first is alive would share its cursor.
    auto again = db_->cached("SELECT k FROM t ORDER BY k");
    ASSERT_FALSE(again);
  }
  // Dropped after one row: the next borrower starts from the beginning, and the cursor no
  // longer holds a read snapshot open.
  EXPECT_FALSE(db_->in_transaction());
  auto s = db_->cached("SELECT k FROM t ORDER BY k");
  ASSERT_TRUE(s);
  ASSERT_TRUE(*s->step());
  // Reading 1 again, not 2, shows that the reused statement was reset.
  EXPECT_EQ(s->column_int64(0), 1);
  // One entry is the INSERT, the other the SELECT, however often each was borrowed.
  EXPECT_EQ(db_->cached_count(), 2u);
}

TEST_F(DatabaseTest, SavepointCommitsItsWork) {
  auto sp = Savepoint::begin(*db_);
  ASSERT_TRUE(sp);
  EXPECT_TRUE(db_->in_transaction());
  ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
  ASSERT_TRUE(sp->commit());
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("t"), 1);
}

TEST_F(DatabaseTest, DroppedSavepointRollsBackAndReleases) {
  {
    auto sp = Savepoint::begin(*db_);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
    // The constraint failure undoes only this statement. The first insert is still pending, so the
    // empty table below proves the guard's own rollback.
    ASSERT_FALSE(db_->execute("INSERT INTO t (k) VALUES (1)"));  // The failing statement.
  }
  EXPECT_FALSE(db_->in_transaction()) << "a failed savepoint must not leave a transaction open";
  EXPECT_EQ(count("t"), 0);
}

TEST_F(DatabaseTest, NestedSavepointUndoesOnlyItsOwnWork) {
  auto tx = Transaction::begin(*db_, TransactionMode::Immediate);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
  {
    // A transaction is already open here, so dropping this savepoint undoes row 2 and leaves row 1
    // to the outer commit.
    auto sp = Savepoint::begin(*db_);
    ASSERT_TRUE(sp);
    ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (2)"));
  }
  EXPECT_TRUE(db_->in_transaction()) << "the enclosing transaction stays open";
  ASSERT_TRUE(tx->commit());
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("t"), 1);
}

// A deferred foreign key makes the final RELEASE or COMMIT itself fail.
TEST_F(DatabaseTest, FailedReleaseRollsBack) {
  auto sp = Savepoint::begin(*db_);
  ASSERT_TRUE(sp);
  // No parent 42 exists, yet the insert succeeds because the check is deferred.
  ASSERT_TRUE(db_->execute("INSERT INTO child (p) VALUES (42)"));
  auto committed = sp->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().code(), SQLITE_CONSTRAINT);
  // Checked while sp is still alive, so the rollback must come from commit() and not from the
  // destructor.
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("child"), 0);
}

TEST_F(DatabaseTest, FailedCommitRollsBack) {
  auto tx = Transaction::begin(*db_, TransactionMode::Deferred);
  ASSERT_TRUE(tx);
  // A valid row beside the orphan shows that a failed commit discards the whole transaction, not
  // just the offending row.
  ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
  ASSERT_TRUE(db_->execute("INSERT INTO child (p) VALUES (42)"));
  ASSERT_FALSE(tx->commit());
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("t"), 0);
}

TEST_F(DatabaseTest, DroppedTransactionRollsBack) {
  {
    auto tx = Transaction::begin(*db_, TransactionMode::Immediate);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db_->execute("INSERT INTO t (k) VALUES (1)"));
  }
  // Nothing called commit(), so leaving the scope is what ended the transaction.
  EXPECT_FALSE(db_->in_transaction());
  EXPECT_EQ(count("t"), 0);
}

}  // namespace
}  // namespace quorvane::index
