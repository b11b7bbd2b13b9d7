// The background checkpoint. The hook runs inside every commit of the hooked connection, so
// it only takes the mutex, stamps the time and, when a request is new or urgent, wakes the
// thread. The thread sleeps until a request, then until the last commit is a quiet period
// old (it reads the stamp again each time it wakes, so a commit during the wait needs no
// wake-up of its own), then copies. An urgent request ends the wait at once; stopping ends
// it without a copy.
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

std::uint64_t BackgroundCheckpoint::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

void BackgroundCheckpoint::install(sqlite3* db) {
  const char* file = sqlite3_db_filename(db, "main");
  if (file == nullptr || *file == '\0') return;  // in memory or temporary: nothing to copy
  {
    std::lock_guard lock(mutex_);
    path_ = file;
  }
  sqlite3_wal_hook(db, &BackgroundCheckpoint::hook, this);
}

int BackgroundCheckpoint::hook(void* self, sqlite3* db, const char* schema, int pages) {
  auto* me = static_cast<BackgroundCheckpoint*>(self);
  const auto now = std::chrono::steady_clock::now();
  bool wake = false;
  {
    std::lock_guard lock(me->mutex_);
    me->last_commit_ = now;
    // A journal that shrank started over: the cap is the cap again.
    if (pages < me->last_pages_) me->urgent_pages_ = me->max_pages_;
    me->last_pages_ = pages;
    if (pages < kPages) return SQLITE_OK;
    if (!me->thread_.joinable()) {
      try {
        me->thread_ = std::thread([me] { me->run(); });
      } catch (const std::system_error&) {
        // No thread to be had: copy here, as the automatic checkpoint would.
        sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        return SQLITE_OK;
      }
    }
    // A thread already waiting for the quiet period needs no wake-up for a later commit.
    wake = !me->requested_;
    me->requested_ = true;
    if (pages >= me->urgent_pages_ && !me->urgent_) {
      me->urgent_ = true;
      // Until the journal starts over, the next copy at once is due only once it has grown
      // by as much again as a requested copy needs.
      me->urgent_pages_ = pages + kPages;
      wake = true;
    }
  }
  if (wake) me->wake_.notify_one();
  return SQLITE_OK;
}

void BackgroundCheckpoint::run() {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    path = path_;
  }
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a file that went away is not made again.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  // A connection finds the file in journal mode WAL at its first read; until then a
  // checkpoint does nothing.
  if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(db);
    db = nullptr;
  }
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [&] { return requested_ || stopping_; });
    // Wait for writes to pause: the copy's syncs would hold up theirs.
    while (!stopping_ && !urgent_) {
      const auto due = last_commit_ + quiet_;
      if (std::chrono::steady_clock::now() >= due) break;
      wake_.wait_until(lock, due);
    }
    if (stopping_) break;
    requested_ = false;
    urgent_ = false;
    lock.unlock();
    // A failure (busy, or no connection) only leaves the pages for the next request or for
    // the last connection's close.
    if (db != nullptr) {
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    lock.lock();
    ++runs_;
  }
  lock.unlock();
  sqlite3_close_v2(db);
}

}  // namespace quorvane::index
