// The embedding thread's plumbing, private to the facade: the wake-up channel, its sending
// end, and the handle that owns the thread.
//
// Threads: WakeChannel may be used by any number of threads at once. WakeSender and
// EmbedWorker are owned by the facade and touched under its embed_requests mutex or by its
// destructor.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvane::internal {

// An unbounded channel of data-less wake-ups with one receiver. Wake-ups coalesce: the
// receiver takes every queued one at once, so a burst of them causes one pass.
class WakeChannel {
 public:
  // Queues one wake-up. Never blocks; does nothing once the channel is closed.
  void send();
  // No further wake-ups; a waiting receiver returns at once.
  void close();
  // Blocks until a wake-up is queued or the channel is closed. Takes every queued wake-up and
  // returns how many there were; 0 once the channel is closed, whatever is still queued.
  std::size_t wait();

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::size_t pending_ = 0;  // GUARDED_BY(mutex_)
  bool closed_ = false;      // GUARDED_BY(mutex_)
};

// The sending end. Dropping it closes the channel, which ends the thread at its next wait.
class WakeSender {
 public:
  explicit WakeSender(std::shared_ptr<WakeChannel> channel) : channel_(std::move(channel)) {}
  ~WakeSender() { channel_->close(); }
  WakeSender(const WakeSender&) = delete;
  WakeSender& operator=(const WakeSender&) = delete;

  void send() { channel_->send(); }

 private:
  const std::shared_ptr<WakeChannel> channel_;
};

// Owns the running embedding thread.
//
// The facade holds it, and the thread may be the one that drops the facade's last reference
// (the thread holds a strong reference during each pass). Destroying the handle on the thread
// itself therefore must not join: it detaches, and the thread ends by itself at its next wait
// because the channel is closed. On any other thread the thread holds no strong reference
// (else the facade would not be dying), so it is at most about to notice that: joining is
// brief, and nothing outlives the facade's embedder and index.
class EmbedWorker {
 public:
  EmbedWorker(std::shared_ptr<WakeChannel> channel, std::jthread thread)
      : channel_(std::move(channel)), thread_(std::move(thread)) {}
  ~EmbedWorker();
  EmbedWorker(const EmbedWorker&) = delete;
  EmbedWorker& operator=(const EmbedWorker&) = delete;

  // Closes the channel and lets the thread end on its own, without waiting: it may be in the
  // middle of a pass, which must not block whoever replaces it.
  void abandon();

 private:
  const std::shared_ptr<WakeChannel> channel_;
  std::jthread thread_;
};

}  // namespace quorvane::internal
