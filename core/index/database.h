// Database: the index module's thin layer over the SQLite C API. A Database owns one
// connection and a cache of prepared statements; a Statement binds parameters, steps and reads
// columns; Savepoint and Transaction are guards that roll back unless committed. Every value
// from a note or a caller reaches SQL through a bound parameter, never through the SQL text.
//
// A Database and everything borrowed from it (statements, guards) are used by one thread at a
// time. The connection is opened without SQLite's own mutex; the owner serialises all use
// (the facade's index mutex). A Database may move between threads while nothing is borrowed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "core/error/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::index {

// The one conversion from a SQLite result code to an Error: kind Sqlite, the connection's own
// message (or the library's text for the code when there is no connection), and the code.
Error sqlite_error(sqlite3* db, int result_code);

// A prepared statement. Either owned (finalized on destruction) or borrowed from the
// connection's statement cache (reset and unbound on destruction, so a half-read query never
// keeps a read snapshot open). Texts and blobs read from columns are views that stay valid
// until the next step, reset or destruction.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameter indexes start at 1. Text is bound as UTF-8 and copied by SQLite.
  [[nodiscard]] Result<void> bind(int index, std::string_view text);
  [[nodiscard]] Result<void> bind(int index, const char* text) {
    return bind(index, std::string_view(text));
  }
  [[nodiscard]] Result<void> bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
      [[nodiscard]] Result<void> bind(int index, I value) {
    return bind_int64(index, static_cast<std::int64_t>(value));
  }
  [[nodiscard]] Result<void> bind(int index, double value);
  [[nodiscard]] Result<void> bind(int index, std::nullopt_t);
  // None binds NULL.
  template <class T>
  [[nodiscard]] Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, std::nullopt);
    return bind(index, *value);
  }
  [[nodiscard]] Result<void> bind_blob(int index, std::span<const std::byte> bytes);
  // Binds a pointer that only a function asking for the same type name can read (SQLite's
  // pointer passing; SQL sees NULL). `type` must be a string constant; the object must
  // outlive the statement's run.
  [[nodiscard]] Result<void> bind_pointer(int index, void* pointer, const char* type);

  // Binds the arguments to parameters 1, 2, ... in order.
  template <class... Args>
  [[nodiscard]] Result<void> bind_all(const Args&... args) {
    int index = 0;
    Result<void> result;
    // A fold over && stops at the first failed bind.
    (void)((result = bind(++index, args), result.has_value()) && ...);
    (void)index;  // Unused when there are no arguments.
    return result;
  }

  // Steps once: true when a row is ready to be read, false when the statement has finished.
  [[nodiscard]] Result<bool> step();
  // Steps to the end; for statements whose rows, if any, are not wanted.
  [[nodiscard]] Result<void> run();

  int column_count() const;
  bool column_is_null(int column) const;
  // NULL reads as an empty text, 0 or an empty blob.
  std::string_view column_text(int column) const;
  std::optional<std::string> column_optional_text(int column) const;
  std::int64_t column_int64(int column) const;
  std::optional<std::int64_t> column_optional_int64(int column) const;
  double column_double(int column) const;
  std::span<const std::byte> column_blob(int column) const;

  // Back to before the first step, with every parameter unbound.
  void reset();

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Database;
  Statement(sqlite3_stmt* stmt, bool* borrowed_flag) : stmt_(stmt), borrowed_flag_(borrowed_flag) {}
  [[nodiscard]] Result<void> bind_int64(int index, std::int64_t value);
  [[nodiscard]] Result<void> check_bind(int rc) const;
  void release();

  sqlite3_stmt* stmt_ = nullptr;
  // Set while a cached statement is borrowed; null for an owned statement.
  bool* borrowed_flag_ = nullptr;
};

class Database {
 public:
  // Opens (creating when missing) the database file read-write, with URI file names allowed
  // and without SQLite's per-connection mutex. Nothing is read from the file yet: SQLite opens
  // lazily, so a damaged file shows up at the first statement.
  [[nodiscard]] static Result<Database> open(const std::string& path);
  // Opens an existing database file the same way, without creating it.
  [[nodiscard]] static Result<Database> open_existing(const std::string& path);

  Database(Database&& other) noexcept;
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  // Finalizes the cached statements and closes the connection. Writes nothing.
  ~Database();

  // Runs a batch of statements without parameters (schema, pragmas, transaction control).
  [[nodiscard]] Result<void> exec(std::string_view sql);
  // A fresh statement, finalized when dropped: for one-off or dynamically built SQL.
  [[nodiscard]] Result<Statement> prepare(std::string_view sql);
  // The statement for this SQL text from the connection's cache, prepared on first use. Only
  // constant SQL texts belong here. The statement must be dropped before the same text is
  // borrowed again (a second borrow of a borrowed statement is an error).
  [[nodiscard]] Result<Statement> cached(std::string_view sql);

  // Runs a constant statement from the cache with the arguments bound to ?1, ?2, ... in
  // order, to its end.
  template <class... Args>
  [[nodiscard]] Result<void> execute(std::string_view sql, const Args&... args) {
    auto statement = QV_TRY(cached(sql));
    QV_TRY(statement.bind_all(args...));
    return statement.run();
  }

  Error error(int result_code) const { return sqlite_error(db_, result_code); }
  std::int64_t last_insert_rowid() const;
  // Rows changed by the last finished INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Whether a transaction (or savepoint) is open on the connection.
  bool in_transaction() const;
  // Number of statements in the cache.
  std::size_t cached_count() const { return cache_.size(); }

  sqlite3* handle() const { return db_; }

 private:
  struct CachedEntry {
    sqlite3_stmt* stmt = nullptr;
    // Heap-allocated so a borrowed Statement's pointer survives rehashing and moves.
    std::unique_ptr<bool> borrowed;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  explicit Database(sqlite3* db) : db_(db) {}
  void close();
  void evict_idle();

  // Far more than the module's constant statements; a bound keeps a mistaken use with
  // dynamic SQL from growing without limit.
  static constexpr std::size_t kCacheCapacity = 128;

  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, CachedEntry, TextHash, std::equal_to<>> cache_;
};

// Keeps the connection's page cache small while it lives, for a statement that reads many
// pages once (a scan of a whole table): recycling a few cache pages costs less than
// allocating one for each page read, and the pages would not be read again soon. Does
// nothing inside a write transaction, whose changed pages must stay in the cache.
class SmallPageCache {
 public:
  explicit SmallPageCache(Database& db);
  ~SmallPageCache();
  SmallPageCache(const SmallPageCache&) = delete;
  SmallPageCache& operator=(const SmallPageCache&) = delete;

 private:
  Database& db_;
  std::optional<std::int64_t> restore_;  // the size to set again
};

// One unit of work inside whatever transaction is open, or its own transaction when none is.
// Dropping an uncommitted savepoint rolls its work back and releases it, so the connection
// never stays inside a transaction that the savepoint opened.
class Savepoint {
 public:
  [[nodiscard]] static Result<Savepoint> begin(Database& db);

  Savepoint(Savepoint&& other) noexcept;
  Savepoint& operator=(Savepoint&&) = delete;
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;
  ~Savepoint();

  // Releases the savepoint, which commits when it was the outermost. When the release fails
  // the work is rolled back before the error is returned.
  [[nodiscard]] Result<void> commit();

 private:
  Savepoint(Database* db, bool outermost) : db_(db), outermost_(outermost) {}
  void roll_back();

  Database* db_;
  // True when no transaction was open at begin: then the savepoint is the transaction.
  bool outermost_;
};

enum class TransactionMode { Deferred, Immediate };

// A transaction from BEGIN to COMMIT. Dropping it uncommitted rolls back; a failed COMMIT
// rolls back too, so the connection never stays inside the transaction.
class Transaction {
 public:
  // Immediate takes the write lock at once, so waiting for another program's writer falls
  // under the busy time-out instead of failing later when a read must become a write.
  [[nodiscard]] static Result<Transaction> begin(Database& db, TransactionMode mode);

  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  [[nodiscard]] Result<void> commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  void roll_back();

  Database* db_;
};

}  // namespace quorvane::index
