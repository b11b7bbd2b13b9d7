// The elastic worker pool behind Host::spawn.
//
// Workers are detached threads counted in `live_`; the destructor waits until the count is
// zero. A worker's last touch of the pool is the decrement and notification under the mutex,
// so the pool may go as soon as the destructor sees zero.
#include "app/backend/desk/pool.h"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace quorvane::desk {

Pool::Pool(std::size_t max_workers, std::chrono::milliseconds idle_timeout)
    : max_workers_(max_workers == 0 ? 1 : max_workers), idle_timeout_(idle_timeout) {}

Pool::~Pool() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return live_ == 0; });
}

void Pool::submit(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  // Every queued function needs an idle worker of its own; start one when there is none.
  if (idle_ >= queue_.size() || live_ >= max_workers_) {
    wake_.notify_one();
    return;
  }
  ++live_;
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error& e) {
    // No thread could be made: the function waits for a worker that is running already.
    --live_;
    std::fprintf(stderr, "quorvane: couldn't start a worker: %s\n", e.what());
    if (live_ == 0) {
      lock.unlock();
      throw;
    }
    wake_.notify_one();
  }
}

std::size_t Pool::workers() const {
  std::lock_guard lock(mutex_);
  return live_;
}

void Pool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool woke =
        wake_.wait_for(lock, idle_timeout_, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty() && (stopping_ || !woke)) break;
    if (queue_.empty()) continue;
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    // A task's exception must not end the worker (and with it the program).
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quorvane: task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "quorvane: task failed\n");
    }
    task = nullptr;  // Its captures go before the worker counts as idle.
    lock.lock();
  }
  --live_;
  ended_.notify_all();
}

}  // namespace quorvane::desk
