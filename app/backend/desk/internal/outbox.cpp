// The outbox toward the page's bridge.
#include "app/backend/desk/internal/outbox.h"

#include <algorithm>
#include <utility>

namespace quorvane::desk::internal {
namespace {

// JSON text safe to embed in a script: invalid UTF-8 in strings becomes U+FFFD instead of
// failing the whole delivery.
template <typename Json>
std::string json_text(const Json& value) {
  // The -1 keeps the text compact on one line, and false leaves non-ASCII characters as UTF-8
  // instead of escaping them.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Packs three bytes into 24 bits and writes them as four 6-bit digits. A remainder of one or two
// bytes is padded with zero bits and "=": "M" gives "TQ==", "Ma" gives "TWE=".
std::string base64(const Bytes& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap around for inputs shorter than two
  // bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += kDigits[(n >> 6) & 63];
    out += kDigits[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = bytes[i] << 16;
    if (rest == 2) n |= bytes[i + 1] << 8;
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += rest == 2 ? kDigits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Outbox::Sent Outbox::send(std::uint64_t channel, std::uint64_t generation, Payload message) {
  // Encoded outside the lock: senders on many threads only queue under it.
  std::string entry = "[" + std::to_string(channel) + ",";
  if (auto* bytes = std::get_if<Bytes>(&message)) {
    entry += "\"b\",\"" + base64(*bytes) + "\"]";
  } else if (auto* record = std::get_if<nlohmann::ordered_json>(&message)) {
    entry += "\"j\"," + json_text(*record) + "]";
  } else {
    entry += "\"j\"," + json_text(std::get<nlohmann::json>(message)) + "]";
  }
  std::lock_guard lock(mutex_);
  // Checked under the same lock that new_page takes, so a message encoded for the old page can't
  // slip into the new page's queue.
  if (generation != generation_) return {};
  if (!queued_.empty()) queued_ += ',';
  queued_ += entry;
  // Only the sender that flips the flag is told to schedule a drain; later ones rely on that drain
  // until take_script clears the flag. A caller that ignores the result leaves the queue without a
  // scheduled drain.
  bool schedule = !std::exchange(drain_pending_, true);
  return {true, schedule};
}

bool Outbox::emit(std::string_view event, const nlohmann::json& payload) {
  std::string text = json_text(payload);
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(event);
  if (it == listeners_.end() || it->second.empty()) return false;
  // A listener is a channel id, so an event becomes one ordinary channel entry per listener, such
  // as [7,"j",{"a":1}], sharing the text serialized once above.
  for (std::uint64_t handler : it->second) {
    if (!queued_.empty()) queued_ += ',';
    queued_ += "[" + std::to_string(handler) + ",\"j\"," + text + "]";
  }
  return !std::exchange(drain_pending_, true);
}

bool Outbox::listen(std::uint64_t generation, std::string event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return false;
  auto& handlers = listeners_[std::move(event)];
  // A repeated registration still succeeds but adds nothing, so a handler gets each event once.
  if (std::ranges::find(handlers, handler) == handlers.end()) handlers.push_back(handler);
  return true;
}

void Outbox::unlisten(std::uint64_t generation, std::string_view event, std::uint64_t handler) {
  std::lock_guard lock(mutex_);
  if (generation != generation_) return;
  auto it = listeners_.find(event);
  if (it == listeners_.end()) return;
  std::erase(it->second, handler);
  if (it->second.empty()) listeners_.erase(it);
}

std::uint64_t Outbox::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

// Leaves drain_pending_ as it is: a drain already scheduled will still come and takes whatever the
// new page has queued by then.
std::uint64_t Outbox::new_page() {
  std::lock_guard lock(mutex_);
  queued_.clear();
  listeners_.clear();
  return ++generation_;
}

std::optional<std::string> Outbox::take_script() {
  std::string batch;
  {
    std::lock_guard lock(mutex_);
    // Cleared even when the queue turns out empty, as after new_page; otherwise no later message
    // would schedule a drain.
    drain_pending_ = false;
    if (queued_.empty()) return std::nullopt;
    batch.swap(queued_);
  }
  // The && guard makes the script do nothing on a page that hasn't defined the bridge function.
  return "window.__QUORVANE_BRIDGE_DELIVER__&&window.__QUORVANE_BRIDGE_DELIVER__([" + batch + "]);";
}

}  // namespace quorvane::desk::internal
