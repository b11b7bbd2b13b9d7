// The worker pool behind Host::spawn.
#include "app/backend/desk/pool.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace quorvane::desk {

Pool::Pool(std::size_t workers) {
  if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

Pool::~Pool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  workers_.clear();
}

void Pool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void Pool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task's exception must not end the worker (and with it the program).
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvane: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "quorvane: task failed\n");
    }
  }
}

}  // namespace quorvane::desk
