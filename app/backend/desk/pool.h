// Pool: a fixed set of worker threads that run submitted functions in submission order (one
// worker per processor core by default). Tasks may block their worker. submit() may be
// called from any thread; the destructor stops taking work, lets queued tasks finish and
// joins the workers, so it must not run on a worker.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane::desk {

class Pool {
 public:
  // `workers` 0 means one per processor core (at least one).
  explicit Pool(std::size_t workers = 0);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> task);
  std::size_t size() const { return workers_.size(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
  // Declared last: joined before the queue they read is destroyed.
  std::vector<std::jthread> workers_;
};

}  // namespace quorvane::desk
