// The SQLite layer of the index: connection, statement cache, statements and guards.
#include "core/index/database.h"

#include <sqlite3.h>

#include <cerrno>
#include <string>
#include <utility>

#include "core/index/internal/snippet.h"
#include "core/index/internal/top_chunks.h"

namespace quorvane::index {

namespace {

// Savepoint names are fixed texts: SQLite does not take them as parameters, and nothing from
// outside may reach the SQL text. Nested savepoints may share the name; each RELEASE and
// ROLLBACK TO refers to the innermost one of that name.
constexpr const char* kSavepointBegin = "SAVEPOINT quorvane_write";
constexpr const char* kSavepointRelease = "RELEASE quorvane_write";
constexpr const char* kSavepointRollback = "ROLLBACK TO quorvane_write";

}  // namespace

namespace {

// A full disk reaches SQLite as SQLITE_FULL, or as an I/O error whose system error says so
// (growing the shared-memory file, say). Both say in words that the disk is full and carry
// SQLITE_FULL, so callers can tell it from damage.
Error with_full_disk_named(sqlite3* db, int result_code, std::string message) {
  const int primary = result_code & 0xff;
  const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (primary == SQLITE_FULL ||
      (primary == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT))) {
    return Error::sqlite("the disk is full (" + message + ")", SQLITE_FULL);
  }
  return Error::sqlite(std::move(message), result_code);
}

}  // namespace

Error sqlite_error(sqlite3* db, int result_code) {
  const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(result_code);
  return with_full_disk_named(db, result_code,
                              message != nullptr ? message : sqlite3_errstr(result_code));
}

// ---------------------------------------------------------------------------------------------
// Statement

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)),
      borrowed_flag_(std::exchange(other.borrowed_flag_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    borrowed_flag_ = std::exchange(other.borrowed_flag_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (stmt_ == nullptr) return;
  if (borrowed_flag_ != nullptr) {
    // The cache keeps the statement; leave it ready for the next borrower and drop the read
    // snapshot that an unfinished SELECT would otherwise hold.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *borrowed_flag_ = false;
  } else {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  borrowed_flag_ = nullptr;
}

Result<void> Statement::check_bind(int rc) const {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(sqlite_error(sqlite3_db_handle(stmt_), rc));
}

Result<void> Statement::bind(int index, std::string_view text) {
  // A null data pointer would bind NULL; an empty text must stay an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  return check_bind(
      sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Result<void> Statement::bind(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Result<void> Statement::bind(int index, std::nullopt_t) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

Result<void> Statement::bind_blob(int index, std::span<const std::byte> bytes) {
  // sqlite3_bind_blob64 with a null pointer binds NULL; an empty vector is an empty blob.
  if (bytes.empty()) return check_bind(sqlite3_bind_zeroblob(stmt_, index, 0));
  return check_bind(
      sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
  return check_bind(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  Error error = sqlite_error(sqlite3_db_handle(stmt_), rc);
  // Reset so the failed statement holds no lock or snapshot while the caller recovers.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(error));
}

Result<void> Statement::run() {
  while (QV_TRY(step())) {
  }
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::column_text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (text == nullptr) return {};
  int size = sqlite3_column_bytes(stmt_, column);
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)};
}

std::optional<std::string> Statement::column_optional_text(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return std::string(column_text(column));
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::optional<std::int64_t> Statement::column_optional_int64(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::span<const std::byte> Statement::column_blob(int column) const {
  const void* data = sqlite3_column_blob(stmt_, column);
  if (data == nullptr) return {};
  int size = sqlite3_column_bytes(stmt_, column);
  return {static_cast<const std::byte*>(data), static_cast<std::size_t>(size)};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

// ---------------------------------------------------------------------------------------------
// Database

namespace {

// SQLite counts every allocation under one process-wide lock unless told otherwise before its
// first connection; connections searching at once on several threads would queue on it.
[[maybe_unused]] const bool kNoMemoryStatistics = [] {
  (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);  // refused once SQLite is in use: harmless
  return true;
}();

Result<sqlite3*> open_with(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    Error error = sqlite_error(db, rc);
    sqlite3_close_v2(db);  // Safe on null; open may have allocated a handle even on failure.
    return std::unexpected(std::move(error));
  }
  // Every connection may run the keyword statements, which make their snippets and choose
  // their best chunks with these.
  if (auto added = internal::register_snippet(db); !added) {
    sqlite3_close_v2(db);
    return std::unexpected(std::move(added).error());
  }
  if (auto added = internal::register_top_chunks(db); !added) {
    sqlite3_close_v2(db);
    return std::unexpected(std::move(added).error());
  }
  return db;
}

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

}  // namespace

Result<Database> Database::open(const std::string& path) {
  return Database(QV_TRY(open_with(path, kOpenFlags | SQLITE_OPEN_CREATE)));
}

Result<Database> Database::open_existing(const std::string& path) {
  return Database(QV_TRY(open_with(path, kOpenFlags)));
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  other.cache_.clear();
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
    other.cache_.clear();
  }
  return *this;
}

Database::~Database() { close(); }

void Database::close() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  if (db_ != nullptr) {
    // close_v2 defers the close until any statement still alive elsewhere is finalized,
    // instead of failing and leaking the connection.
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void> Database::exec(std::string_view sql) {
  std::string text(sql);  // sqlite3_exec needs a terminated string.
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  std::string what = message != nullptr ? message : sqlite3_errstr(rc);
  sqlite3_free(message);
  return std::unexpected(with_full_disk_named(db_, rc, std::move(what)));
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  if (stmt == nullptr) return std::unexpected(Error::sqlite("empty statement", SQLITE_MISUSE));
  return Statement(stmt, nullptr);
}

void Database::evict_idle() {
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (*it->second.borrowed) {
      ++it;
    } else {
      sqlite3_finalize(it->second.stmt);
      it = cache_.erase(it);
    }
  }
}

Result<Statement> Database::cached(std::string_view sql) {
  auto it = cache_.find(sql);
  if (it == cache_.end()) {
    if (cache_.size() >= kCacheCapacity) evict_idle();
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(error(rc));
    if (stmt == nullptr) return std::unexpected(Error::sqlite("empty statement", SQLITE_MISUSE));
    it = cache_.emplace(std::string(sql), CachedEntry{stmt, std::make_unique<bool>(false)}).first;
  }
  CachedEntry& entry = it->second;
  if (*entry.borrowed) {
    // Two live borrows would share one cursor and silently corrupt each other's reads.
    return std::unexpected(
        Error::sqlite("statement already in use: " + std::string(sql), SQLITE_MISUSE));
  }
  *entry.borrowed = true;
  return Statement(entry.stmt, entry.borrowed.get());
}

std::int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Database::changes() const { return sqlite3_changes64(db_); }

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// ---------------------------------------------------------------------------------------------
// Savepoint

Result<Savepoint> Savepoint::begin(Database& db) {
  bool outermost = !db.in_transaction();
  // Through the statement cache: a savepoint per note write would otherwise parse its SQL
  // every time.
  QV_TRY(db.execute(kSavepointBegin));
  return Savepoint(&db, outermost);
}

Savepoint::Savepoint(Savepoint&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), outermost_(other.outermost_) {}

Savepoint::~Savepoint() { roll_back(); }

Result<void> Savepoint::commit() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return {};
  auto released = db->execute(kSavepointRelease);
  if (!released) {
    // A failed RELEASE leaves the savepoint open: undo its work and close it.
    db_ = db;
    roll_back();
  }
  return released;
}

void Savepoint::roll_back() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return;
  // Some errors (a full disk, out of memory, an interrupt) make SQLite roll the whole
  // transaction back by itself; then the savepoint is gone and there is nothing to undo.
  if (!db->in_transaction()) return;
  if (db->exec(kSavepointRollback) && db->exec(kSavepointRelease)) return;
  // The savepoint could not be unwound (an enclosing rollback already dropped it). When it
  // was our own transaction, end that transaction outright.
  if (outermost_ && db->in_transaction()) {
    (void)db->exec("ROLLBACK");  // Nothing more can be done when this fails too.
  }
}

// ---------------------------------------------------------------------------------------------
// Transaction

Result<Transaction> Transaction::begin(Database& db, TransactionMode mode) {
  QV_TRY(db.exec(mode == TransactionMode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED"));
  return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() { roll_back(); }

Result<void> Transaction::commit() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr) return {};
  auto committed = db->exec("COMMIT");
  if (!committed) {
    db_ = db;
    roll_back();
  }
  return committed;
}

void Transaction::roll_back() {
  Database* db = std::exchange(db_, nullptr);
  if (db == nullptr || !db->in_transaction()) return;
  (void)db->exec("ROLLBACK");  // The caller already has the error that brought us here.
}

SmallPageCache::SmallPageCache(Database& db) : db_(db) {
  if (sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE) return;
  std::int64_t size = 0;
  {
    auto statement = db.prepare("PRAGMA cache_size");
    if (!statement) return;
    const auto row = statement->step();
    if (!row || !*row) return;
    size = statement->column_int64(0);
  }
  // 2 MB.
  if (!db.exec("PRAGMA cache_size = -2048")) return;
  restore_ = size;
}

SmallPageCache::~SmallPageCache() {
  if (restore_) (void)db_.exec("PRAGMA cache_size = " + std::to_string(*restore_));
}

}  // namespace quorvane::index
