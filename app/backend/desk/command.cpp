// Channels and calls of the command bridge.
#include "app/backend/desk/command.h"

#include <algorithm>
#include <cctype>

#include "app/backend/desk/host.h"

namespace quorvane::desk {

// Channels keep no queue: each send wraps its message as a Payload and returns the host's verdict.
// CommandCall::channel stamps the channels it builds with the call's own generation, which is how
// the host recognises a page that has gone.
bool Channel::send(nlohmann::json message) const {
  return host_->send(id_, generation_, Payload(std::move(message)));
}

bool Channel::send(nlohmann::ordered_json message) const {
  return host_->send(id_, generation_, Payload(std::move(message)));
}

bool Channel::send(Bytes message) const {
  return host_->send(id_, generation_, Payload(std::move(message)));
}

std::optional<Channel> CommandCall::channel(const nlohmann::json& value) const {
  if (host == nullptr || !value.is_object()) return std::nullopt;
  auto it = value.find("__channel");
  if (it == value.end()) return std::nullopt;
  // An id of -1 or 3.0 gives nullopt, so the unsigned read below cannot wrap.
  bool id = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
  if (!id) return std::nullopt;
  return Channel(*host, it->get<std::uint64_t>(), generation);
}

std::optional<std::string> CommandCall::header(std::string_view name) const {
  auto same = [](std::string_view a, std::string_view b) {
    // tolower is undefined for negative values, hence unsigned char for bytes above 127.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
  };
  for (const auto& [key, value] : headers) {
    if (same(key, name)) return value;
  }
  return std::nullopt;
}

}  // namespace quorvane::desk
