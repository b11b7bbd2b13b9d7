// The objects that one dictation session's threads share: the stop flag, the speech buffer and
// the one-message handshake from the microphone thread to the start command. Every member may
// be used from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/backend/error/app_error.h"

namespace quorvane::app::dictation {

// Set to true once, by a swap, to end its session; read with plain atomic loads.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

inline StopFlag new_stop_flag() { return std::make_shared<std::atomic<bool>>(false); }

// 16 kHz mono samples of one session. The microphone thread appends; the recognition thread
// reads, cuts and finally empties it. Hold `mutex` for every access.
struct SpeechBuffer {
  // 20 s: the length at which the recognition thread commits, so it normally never grows.
  static constexpr std::size_t kInitialCapacity = 320'000;

  SpeechBuffer() { samples.reserve(kInitialCapacity); }

  std::mutex mutex;
  std::vector<float> samples;  // GUARDED_BY(mutex)
};

// A channel of one result from the microphone thread to the start command, made by
// handshake(). When the last copy of the sender goes away without having sent, the channel
// closes, and the receiver sees none.
namespace internal {
struct HandshakeState {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<AppResult<void>> result;  // GUARDED_BY(mutex)
  bool closed = false;                    // GUARDED_BY(mutex)
};
}  // namespace internal

struct HandshakeChannel;
HandshakeChannel handshake();

class HandshakeSender {
 public:
  // Delivers the result; only the first one counts. Never blocks.
  void send(AppResult<void> result) const;

 private:
  friend HandshakeChannel handshake();
  struct Guard {
    std::shared_ptr<internal::HandshakeState> state;
    explicit Guard(std::shared_ptr<internal::HandshakeState> s) : state(std::move(s)) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard();
  };
  std::shared_ptr<Guard> guard_;
};

class HandshakeReceiver {
 public:
  // Waits without a time limit for the result, or for the channel to close (none).
  std::optional<AppResult<void>> receive();

 private:
  friend HandshakeChannel handshake();
  std::shared_ptr<internal::HandshakeState> state_;
};

struct HandshakeChannel {
  HandshakeSender sender;
  HandshakeReceiver receiver;
};

}  // namespace quorvane::app::dictation
