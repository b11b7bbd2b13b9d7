// The handshake channel.
#include "app/backend/dictation/session.h"

namespace quorvane::app::dictation {

void HandshakeSender::send(AppResult<void> result) const {
  if (!guard_) return;
  auto& s = *guard_->state;
  {
    std::lock_guard lock(s.mutex);
    // A later result is dropped, so what the receiver sees never changes.
    if (s.result || s.closed) return;
    s.result = std::move(result);
  }
  s.changed.notify_all();
}

// Runs when the last sender copy drops the shared guard; without this wake-up a receiver with no
// result would wait forever.
HandshakeSender::Guard::~Guard() {
  {
    std::lock_guard lock(state->mutex);
    state->closed = true;
  }
  state->changed.notify_all();
}

std::optional<AppResult<void>> HandshakeReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->result.has_value() || state_->closed; });
  return state_->result;
}

HandshakeChannel handshake() {
  auto state = std::make_shared<internal::HandshakeState>();
  HandshakeChannel channel;
  // Only senders share the guard; the receiver holds just the state, so it cannot keep the channel
  // open.
  channel.sender.guard_ = std::make_shared<HandshakeSender::Guard>(state);
  channel.receiver.state_ = std::move(state);
  return channel;
}

}  // namespace quorvane::app::dictation
