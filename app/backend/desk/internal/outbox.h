// Outbox: what the program sends to the page (channel messages and events) on its way to the
// page's bridge, and the page generation that ends a page's channels. Senders on any thread
// queue messages under a mutex; the main thread takes them as one script for the web view.
// Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/desk/command.h"

namespace quorvane::desk::internal {

class Outbox {
 public:
  struct Sent {
    // False when the channel's page has gone; nothing was queued.
    bool delivered = false;
    // True when the caller must have the outbox drained on the main thread (take_script):
    // the first message queued since the last drain.
    bool schedule_drain = false;
  };

  // Queues `message` on channel `channel` of the page of `generation`.
  Sent send(std::uint64_t channel, std::uint64_t generation, Payload message);
  // Queues `payload` for every listener of `event` on the current page. schedule_drain as
  // above (false when nobody listens).
  bool emit(std::string_view event, const nlohmann::json& payload);

  // Registers channel `handler` of the page of `generation` as a listener of `event`; false
  // when that page has gone.
  bool listen(std::uint64_t generation, std::string event, std::uint64_t handler);
  void unlisten(std::uint64_t generation, std::string_view event, std::uint64_t handler);

  std::uint64_t generation() const;
  // A new page has committed: the old page's channels and listeners end and its queued
  // messages are dropped. Returns the new generation.
  std::uint64_t new_page();

  // The script that hands every queued message to the page's bridge, in queueing order, or
  // nullopt when none is queued. Byte messages travel as base64.
  std::optional<std::string> take_script();

 private:
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 1;                                              // guarded by mutex_
  std::string queued_;                                                        // guarded by mutex_
  bool drain_pending_ = false;                                                // guarded by mutex_
  std::map<std::string, std::vector<std::uint64_t>, std::less<>> listeners_;  // guarded
};

// Standard base64 with padding.
std::string base64(const Bytes& bytes);

}  // namespace quorvane::desk::internal
