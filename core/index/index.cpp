// Opening and preparing the index database, the damaged-file recovery, and the small
// database-wide operations (table_exists, data_version, the alias backfill flag).
//
// Notes on the design:
//  1. The database is derived data. A stored schema version other than kVersion drops every
//     table; a file SQLite calls "not a database" or "corrupt" while it is being prepared is
//     renamed aside and replaced by an empty database. Either way the next rescan refills it.
//  2. Renaming a damaged file is the index's only direct file-system step, and it touches
//     nothing but the database file and its two journal companions. A folder found in the
//     file's place is moved aside the same way.
//  3. init's steps run in a fixed order; the first failure closes the connection (the
//     Database is dropped) and no Index is made.
//  4. A full disk must not keep a cortex from opening for reading. When preparing the file
//     fails because the disk is full (its shared-memory or journal file cannot grow), the
//     file is opened for reading only, as an unchanging file: searches and reads answer from
//     what it holds, and every write fails, until the cortex is opened again.
#include "core/index/index.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/index/schema.h"
#include "core/util/time.h"

namespace quorvane::index {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Negative counts KiB: about 31 MiB of page cache, and 32 MiB during a fresh build. Twice that
// for the build made a first open of 10 000 notes peak about 34 MB higher for no measurable
// gain in its processor time: the pages a build revisits are the recent ones.
constexpr std::string_view kCacheSize = "PRAGMA cache_size = -32000";
constexpr std::string_view kFreshBuildCacheSize = "PRAGMA cache_size = -32768";

// During a fresh build each note is written in a savepoint whose journal of the pages it
// changes would otherwise go to a temporary file: most of a first scan's writes. Searches run
// with the default again: FTS5 orders a large match set by rank through a sort that spills
// into temporary storage, and spilled runs read back much faster from a file than from memory.
constexpr std::string_view kFreshBuildTempStore = "PRAGMA temp_store = MEMORY";
constexpr std::string_view kTempStore = "PRAGMA temp_store = DEFAULT";

// FTS5's incremental merging of the full-text segments, paused during a fresh build and
// merged in one go at its end. Pausing stores the setting in the table's configuration; going
// back stores the default and then removes the row, leaving the configuration as a new index
// has it (connections that read the stored default keep the same value).
constexpr std::string_view kPauseMerging =
    "INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('automerge', 0)";
constexpr std::string_view kResumeMerging =
    "INSERT INTO chunks_fts(chunks_fts, rank) VALUES ('automerge', 4);"
    "DELETE FROM chunks_fts_config WHERE k = 'automerge'";
constexpr std::string_view kMergingPaused =
    "SELECT 1 FROM chunks_fts_config WHERE k = 'automerge'";
constexpr std::string_view kMergeAll = "INSERT INTO chunks_fts(chunks_fts) VALUES ('optimize')";

// The further reading connections: no writes, and a smaller page cache each (the pages they
// share with the main connection are in the system's file cache anyway).
constexpr std::string_view kReaderPragmas = "PRAGMA query_only = ON; PRAGMA cache_size = -8000";

// Each pragma is its own statement, in this order.
constexpr std::string_view kPragmas[] = {
    "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",
    kCacheSize,
    "PRAGMA foreign_keys = ON",
};

bool is_damaged(const Error& error) { return Index::is_damage(error); }

// The stored schema version; none when there is no row or the query fails (a new file has no
// meta table yet). A damaged file is the one failure passed on, so open can recover from it.
Result<std::optional<std::string>> read_version(Database& db) {
  auto statement = db.prepare(schema::kReadVersion);
  if (!statement) {
    if (is_damaged(statement.error())) return std::unexpected(std::move(statement).error());
    return std::nullopt;
  }
  auto row = statement->step();
  if (!row) {
    if (is_damaged(row.error())) return std::unexpected(std::move(row).error());
    return std::nullopt;
  }
  if (!*row) return std::nullopt;
  return std::string(statement->column_text(0));
}

Result<bool> has_table(Database& db, std::string_view name) {
  auto statement = QV_TRY(db.cached(schema::kTableExists));
  QV_TRY(statement.bind(1, name));
  return statement.step();
}

Result<bool> has_row(Database& db, std::string_view sql) {
  auto statement = QV_TRY(db.prepare(sql));
  return statement.step();
}

// "<path>.corrupt-<YYYYMMDDTHHMMSSZ>", with "-2", "-3" ... when that name is taken.
std::filesystem::path aside_name(const std::filesystem::path& path) {
  std::string stamp;
  for (char c : util::rfc3339_now())
    if (c != '-' && c != ':') stamp += c;
  std::filesystem::path base = path;
  base += ".corrupt-" + stamp;
  std::filesystem::path candidate = base;
  std::error_code ec;
  for (int n = 2; std::filesystem::exists(candidate, ec); ++n) {
    candidate = base;
    candidate += "-" + std::to_string(n);
  }
  return candidate;
}

// Moves a damaged database file aside together with its write-ahead journal and shared-memory
// index: a journal left behind would be replayed into the new, empty database.
Result<void> move_aside(const std::string& path, const Error& cause) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(fs::path(path), ec);
  if (!fs::is_regular_file(status) && !fs::is_directory(status)) return std::unexpected(cause);
  fs::path aside = aside_name(path);
  fs::rename(path, aside, ec);
  if (ec) return std::unexpected(cause);
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path companion = path + suffix;
    if (!fs::exists(companion, ec)) continue;
    fs::path companion_aside = aside;
    companion_aside += suffix;
    fs::rename(companion, companion_aside, ec);
    if (ec) fs::remove(companion, ec);
    if (ec) return std::unexpected(Error::from_errno(ec.value()));
  }
  std::fprintf(
      stderr,
      "quorvane: index database %s is damaged (%s); moved it to %s and starting an empty index\n",
      path.c_str(), cause.message().c_str(), aside.c_str());
  return {};
}

}  // namespace

namespace internal {

bool is_busy(const Error& error) {
  return error.is(ErrorKind::Sqlite) && (error.code() & 0xff) == SQLITE_BUSY;
}

std::optional<std::int64_t> data_version_of(Database& db) {
  auto statement = db.prepare("PRAGMA data_version");
  if (!statement) return std::nullopt;
  auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  return statement->column_int64(0);
}

void busy_pause(int attempt) {
  // Random, so that programs that lost together do not retry in lock-step.
  thread_local std::minstd_rand random(std::random_device{}());
  const int cap_ms = std::min(10 * attempt, 200);
  std::uniform_int_distribution<int> pause_ms(cap_ms / 2, cap_ms);
  std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
}

}  // namespace internal

bool Index::is_damage(const Error& error) {
  if (!error.is(ErrorKind::Sqlite)) return false;
  const int primary = error.code() & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool Index::is_disk_full(const Error& error) {
  if (error.is(ErrorKind::Sqlite)) return (error.code() & 0xff) == SQLITE_FULL;
  return error.is(ErrorKind::Io) && (error.code() == ENOSPC || error.code() == EDQUOT);
}

bool Index::is_read_only_refusal(const Error& error) {
  return error.is(ErrorKind::Sqlite) && (error.code() & 0xff) == SQLITE_READONLY;
}

bool Index::folder_is_read_only(const std::filesystem::path& folder) {
  // Asked of the file system with the process's own rights: a read-only mount says EROFS, a
  // folder without write permission EACCES.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return false;
  return errno == EROFS || errno == EACCES || errno == EPERM;
}

Error Index::read_only_folder() {
  // The same text as quorvane::read_only_data_folder (core/cortex), which the cortex's writes
  // give: keep them alike.
  return Error::io(
      "the cortex's data folder (.quorvane) is read-only, so nothing in this cortex can be "
      "changed",
      EROFS);
}

bool Index::is_read_only_folder(const Error& error) {
  return error.is(ErrorKind::Io) && error.code() == EROFS;
}

Error Index::disk_full(std::string_view what) {
  return Error::sqlite(fmt::format("the disk is full ({})", what), SQLITE_FULL);
}

namespace {

// The database file as a URI that opens it for reading only, as an unchanging file: no lock,
// no shared-memory file, no journal (see note 4).
std::string read_only_uri(const std::string& path) {
  std::string uri = "file:";
  for (const char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      uri += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    } else {
      uri += c;
    }
  }
  return uri + "?mode=ro&immutable=1";
}

}  // namespace

Result<std::unique_ptr<Index>> Index::open(const std::string& path) {
  auto index = open_once(path);
  if (index) return index;
  // A folder that cannot be written (a read-only mount, a snapshot) keeps SQLite from making
  // its journal files, which it reports only as "unable to open database file".
  const bool folder_read_only =
      !is_disk_full(index.error()) &&
      folder_is_read_only(std::filesystem::path(path).parent_path());
  if (is_disk_full(index.error()) || folder_read_only) {
    // Note 4: reading goes on from the file as it is; writes fail until the next open.
    auto db = Database::open_existing(read_only_uri(path));
    // Nothing to read from: a read-only folder says so rather than SQLite's vague refusal.
    const bool readable = db && [&] {
      auto version = read_version(*db);
      return version && *version == schema::kVersion;
    }();
    if (!readable) {
      if (folder_read_only) return std::unexpected(read_only_folder());
      return index;
    }
    if (folder_read_only) {
      std::fprintf(stderr,
                   "quorvane: the cortex's data folder is read-only; index database %s is open "
                   "for reading only\n",
                   path.c_str());
    } else {
      std::fprintf(stderr,
                   "quorvane: the disk is full; index database %s is open for reading only (%s)\n",
                   path.c_str(), index.error().message().c_str());
    }
    return std::unique_ptr<Index>(new Index(std::move(*db), false, /*read_only=*/true));
  }
  // A folder where the file belongs is damage of the same kind: nothing in it can be an
  // index, and it would keep the cortex closed for good.
  std::error_code ec;
  if (!is_damaged(index.error()) && !std::filesystem::is_directory(path, ec)) return index;
  return replace_damaged(path, index.error());
}

Result<std::unique_ptr<Index>> Index::replace_damaged(const std::string& path,
                                                      const Error& cause) {
  std::error_code ec;
  // Moved aside already by an earlier attempt whose new file then failed to open.
  if (!std::filesystem::exists(path, ec) && !ec) return open_once(path);
  QV_TRY(move_aside(path, cause));
  return open_once(path);
}

Result<std::unique_ptr<Index>> Index::open_once(const std::string& path) {
  auto db = QV_TRY(Database::open(path));

  if (int rc = sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return std::unexpected(db.error(rc));
  }
  // Programs opening one cortex together take turns at the few writes below; one that loses
  // the race while another commits its first scan's runs waits on.
  for (std::string_view pragma : kPragmas) {
    QV_TRY(retry_while_others_commit(db, [&] { return db.exec(pragma); }));
  }

  auto version = QV_TRY(read_version(db));
  if (version && *version != schema::kVersion) {
    QV_TRY(retry_while_others_commit(db, [&] { return db.exec(schema::kDrop); }));
  }

  bool had_notes = QV_TRY(has_table(db, "notes"));
  bool had_aliases = QV_TRY(has_table(db, "aliases"));

  // Every statement is "IF NOT EXISTS", so a batch cut short by a busy lock can run again.
  QV_TRY(retry_while_others_commit(db, [&] { return db.exec(schema::kCreate); }));

  if (had_notes && !had_aliases) {
    if (auto backfill = db.exec(schema::kAliasBackfill); !backfill) {
      // The batch stops at its failing statement, possibly after BEGIN.
      if (db.in_transaction()) (void)db.exec("ROLLBACK");  // The batch's error is reported.
      return std::unexpected(std::move(backfill).error());
    }
  }

  // An index of the current version needs no write here, so opening a cortex that another
  // program is busy scanning does not queue for its write lock.
  if (version != schema::kVersion) {
    QV_TRY(retry_while_others_commit(
        db, [&] { return db.execute(schema::kWriteVersion, schema::kVersion); }));
  }
  bool backfill_pending = QV_TRY(has_row(db, schema::kReadAliasBackfill));
  // Merging still paused: a first scan was cut short, or is running in another program right
  // now. Turned back on only when the write lock is free at once; the next open tries again.
  if (QV_TRY(has_row(db, kMergingPaused))) {
    sqlite3_busy_timeout(db.handle(), 0);
    if (db.exec("BEGIN IMMEDIATE")) {
      if (!db.exec(kResumeMerging) || !db.exec("COMMIT")) (void)db.exec("ROLLBACK");
    }
    sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs);
  }

  return std::unique_ptr<Index>(new Index(std::move(db), backfill_pending));
}

Index::~Index() = default;

Result<bool> Index::table_exists(std::string_view name) { return has_table(db_, name); }

Result<std::int64_t> Index::data_version() {
  auto statement = QV_TRY(db_.cached("PRAGMA data_version"));
  if (!QV_TRY(statement.step())) {
    return std::unexpected(Error::sqlite("data_version returned no row", SQLITE_ERROR));
  }
  return statement.column_int64(0);
}

Result<bool> Index::begin_fresh_build() {
  // The check for notes and the drop run in one write transaction, so no other program's
  // notes can arrive in between; its data version is the one the mode starts from. Other
  // programs opening the same new cortex may be writing their first runs meanwhile.
  bool empty = false;
  QV_TRY(retry_while_others_commit(db_, [&]() -> Result<void> {
    const auto steps = [&]() -> Result<void> {
      QV_TRY(db_.exec("BEGIN IMMEDIATE"));
      {
        auto any = QV_TRY(db_.prepare("SELECT 1 FROM notes LIMIT 1"));
        empty = !QV_TRY(any.step());
      }
      if (!empty) return db_.exec("ROLLBACK");
      QV_TRY(db_.exec("DELETE FROM file_stamps"));
      QV_TRY(db_.exec(schema::kDropSecondaryIndexes));
      QV_TRY(db_.exec(kPauseMerging));
      fresh_build_version_ = QV_TRY(data_version());
      return db_.exec("COMMIT");
    };
    auto done = steps();
    if (!done && db_.in_transaction()) (void)db_.exec("ROLLBACK");  // The failure is reported.
    return done;
  }));
  if (!empty) return false;
  fresh_build_indexes_dropped_ = true;
  fresh_build_complete_ = false;
  QV_TRY(db_.exec(kFreshBuildCacheSize));
  QV_TRY(db_.exec(kFreshBuildTempStore));
  QV_TRY(db_.exec("PRAGMA wal_autocheckpoint = 0"));
  fresh_build_ = true;
  fresh_build_settings_ = true;
  return true;
}

void Index::end_fresh_build() {
  fresh_build_ = false;
  if (fresh_build_indexes_dropped_) {
    fresh_build_indexes_dropped_ = false;
    // A failure here costs only time: the segments are merged as later writes go on.
    if (std::exchange(fresh_build_complete_, false)) {
      (void)retry_while_others_commit(db_, [&] { return db_.exec(kMergeAll); });
    }
    (void)retry_while_others_commit(db_, [&] { return db_.exec(kResumeMerging); });
    // Every statement is "IF NOT EXISTS": indexes another program made meanwhile stay. When
    // this fails, the next open creates them; until then searches are correct, only slower.
    (void)retry_while_others_commit(db_, [&] { return db_.exec(schema::kCreate); });
  }
  if (!fresh_build_settings_) return;
  fresh_build_settings_ = false;
  // Failures cost only time and room: SQLite copies the journal back at a later commit or
  // when the last connection closes.
  (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  checkpoint_.install(db_.handle());
  (void)db_.exec(kCacheSize);
  (void)db_.exec(kTempStore);
}

Result<std::unique_ptr<Index>> Index::open_reader(const std::string& path) {
  auto db = QV_TRY(Database::open_existing(path));
  if (int rc = sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs); rc != SQLITE_OK) {
    return std::unexpected(db.error(rc));
  }
  QV_TRY(db.exec(kReaderPragmas));
  return std::unique_ptr<Index>(new Index(std::move(db), false, /*read_only=*/true));
}

Result<std::span<Database>> Index::readers(std::size_t count) {
  const char* file = sqlite3_db_filename(db_.handle(), "main");
  if (file == nullptr || *file == '\0') return std::span<Database>{};
  while (readers_.size() < count) {
    auto db = QV_TRY(Database::open_existing(file));
    if (int rc = sqlite3_busy_timeout(db.handle(), kBusyTimeoutMs); rc != SQLITE_OK) {
      return std::unexpected(db.error(rc));
    }
    QV_TRY(db.exec(kReaderPragmas));
    readers_.push_back(std::move(db));
  }
  return std::span<Database>(readers_.data(), count);
}

Result<void> Index::check_fresh_build() {
  if (fresh_build_ && QV_TRY(data_version()) != fresh_build_version_) fresh_build_ = false;
  return {};
}

Result<void> Index::finish_alias_backfill() {
  if (!needs_alias_backfill_) return {};
  QV_TRY(db_.execute(schema::kFinishAliasBackfill));
  needs_alias_backfill_ = false;
  return {};
}

}  // namespace quorvane::index
