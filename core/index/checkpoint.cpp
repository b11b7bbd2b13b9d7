#include "core/index/checkpoint.h"

#include <sqlite3.h>

#include <system_error>

namespace quorvane::index {

BackgroundCheckpoint::~BackgroundCheckpoint() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void BackgroundCheckpoint::install(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return;  // in memory or temporary: nothing to copy
  path_ = file;
  sqlite3_wal_hook(db, &BackgroundCheckpoint::hook, this);
}

int BackgroundCheckpoint::hook(void* self, sqlite3* db, const char* schema, int pages) {
  if (pages < kPages) return SQLITE_OK;
  auto* me = static_cast<BackgroundCheckpoint*>(self);
  {
    std::lock_guard lock(me->mutex_);
    if (!me->thread_.joinable()) {
      try {
        me->thread_ = std::thread([me] { me->run(); });
      } catch (const std::system_error&) {
        // No thread to be had: copy here, as the automatic checkpoint would.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
      }
    }
    me->requested_ = true;
  }
  me->wake_.notify_one();
  return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a file that went away is not made again.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // A connection finds the file in journal mode WAL at its first read; until then a
  // checkpoint does nothing.
  if (sqlite3_open_v2(path_.c_str(), &db, flags, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    db = nullptr;
  }
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return requested_ || stopping_; });
    if (stopping_) break;
    requested_ = false;
    lock.unlock();
    // A failure (busy, or no connection) only leaves the pages for the next request or for
    // the last connection's close.
    if (db != nullptr) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    lock.lock();
  }
  lock.unlock();
  sqlite3_close_v2(db);
}

}  // namespace quorvane::index
