// Copies the write-ahead journal back into the database file on a thread of its own.
//
// SQLite's own automatic checkpoint runs inside the commit that fills the journal past a
// threshold, so that one write waits for the copy and its syncs (tens of milliseconds on a
// large index). BackgroundCheckpoint takes over the connection's journal hook: a commit that
// leaves the journal past the threshold only wakes a thread, which runs a passive checkpoint
// through a connection of its own. Durability is unchanged: a commit is in the journal when
// it returns, and a checkpoint only moves committed pages.
//
// Threads: install() and the destructor on the connection's thread; the hook runs inside
// that connection's commits.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace quorvane::index {

class BackgroundCheckpoint {
 public:
  // Journal pages after which a commit asks for a checkpoint: SQLite's default threshold.
  static constexpr int kPages = 1000;

  BackgroundCheckpoint() = default;
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;
  // Waits for a running checkpoint and closes the thread's connection.
  ~BackgroundCheckpoint();

  // Sets the hook of `db` (an on-disk database in journal mode WAL). Replaces the automatic
  // checkpoint; "PRAGMA wal_autocheckpoint" replaces this hook in turn.
  void install(sqlite3* db);

 private:
  static int hook(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  std::string path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  std::thread thread_;  // started by the first request
};

}  // namespace quorvane::index
