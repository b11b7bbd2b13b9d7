// Copies the write-ahead journal back into the database file on a thread of its own, once
// writes pause.
//
// SQLite's own automatic checkpoint runs inside the commit that fills the journal past a
// threshold, so that one write waits for the copy and its syncs (tens of milliseconds on a
// large index). Even on another thread, the copy and the sync of the large database file
// slow the writes that run beside it: their own syncs queue behind it. BackgroundCheckpoint
// takes over the connection's journal hook: a commit that leaves the journal past the
// threshold asks for a checkpoint, and a thread runs it, through a connection of its own, as
// a passive checkpoint once no commit has come for a quiet period; each further commit starts
// the quiet period again. A commit that leaves the journal past a hard cap has it run at
// once, so a long burst of writes cannot grow the journal without bound. When readers keep the
// journal from starting over after that copy (SQLite restarts it only once no reader uses it),
// the next copy at once waits until the journal has grown by another kPages: a copy after
// every commit would sync the database file beside every write and free nothing. Durability is
// unchanged: a commit is in the journal when it returns, and a checkpoint only moves
// committed pages. Pages still in the journal at shutdown are copied back by the last
// connection's close.
//
// Threads: install() and the destructor on the connection's thread; the hook runs inside
// that connection's commits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace quorvane::index {

class BackgroundCheckpoint {
 public:
  // Journal pages after which a commit asks for a checkpoint: SQLite's default threshold.
  static constexpr int kPages = 1000;
  // Journal pages after which the checkpoint runs without waiting for writes to pause: about
  // 64 MB at 4 KiB pages.
  static constexpr int kMaxPages = 16000;
  // How long writes must pause before a requested checkpoint runs.
  static constexpr std::chrono::milliseconds kQuiet{1000};

  explicit BackgroundCheckpoint(std::chrono::milliseconds quiet = kQuiet,
                                int max_pages = kMaxPages)
      : quiet_(quiet), max_pages_(max_pages), urgent_pages_(max_pages) {}
  BackgroundCheckpoint(const BackgroundCheckpoint&) = delete;
  BackgroundCheckpoint& operator=(const BackgroundCheckpoint&) = delete;
  // How many checkpoints the thread has run (whether or not they copied anything).
  [[nodiscard]] std::uint64_t runs() const;

  // Waits for a checkpoint that is already copying, never for the quiet period: a requested
  // one that has not started is dropped. Closes the thread's connection.
  ~BackgroundCheckpoint();

  // Sets the hook of `db` (an on-disk database in journal mode WAL); `db` must outlive this
  // object, or have its hook replaced first. Replaces the automatic checkpoint;
  // "PRAGMA wal_autocheckpoint" replaces this hook in turn. Does nothing for a database in
  // memory or a temporary one.
  void install(sqlite3* db);

 private:
  static int hook(void* self, sqlite3* db, const char* schema, int pages);
  void run();

  // Constant after construction.
  const std::chrono::milliseconds quiet_;
  const int max_pages_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::string path_;                               // set by install()
  std::chrono::steady_clock::time_point last_commit_;  // of the hooked connection
  bool requested_ = false;                         // a commit left the journal past kPages
  bool urgent_ = false;                            // ... or past urgent_pages_
  int urgent_pages_;                               // max_pages_, or more after a copy at once
  int last_pages_ = 0;                             // the journal's size at the last commit
  std::uint64_t runs_ = 0;
  bool stopping_ = false;
  std::thread thread_;  // started by the first request
};

}  // namespace quorvane::index
