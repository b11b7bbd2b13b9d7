// Pool: the worker threads behind Host::spawn. A submitted function never waits for a free
// worker: when no worker is idle, the pool starts another one (up to `max_workers`, beyond
// which functions queue), and a worker that has been idle for `idle_timeout` ends. Functions
// may block their worker. submit() may be called from any thread; the destructor stops taking
// work, lets queued functions finish and waits for the workers, so it must not run on one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quorvane::desk {

class Pool {
 public:
  explicit Pool(std::size_t max_workers = 64,
                std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> task);
  // Workers alive now (busy or idle).
  std::size_t workers() const;

 private:
  void work();

  const std::size_t max_workers_;
  const std::chrono::milliseconds idle_timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;  // guarded by mutex_
  std::size_t live_ = 0;                     // guarded by mutex_
  std::size_t idle_ = 0;                     // guarded by mutex_
  bool stopping_ = false;                    // guarded by mutex_
};

}  // namespace quorvane::desk
