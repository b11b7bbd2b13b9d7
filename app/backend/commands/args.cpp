// Argument reading. The reasons beyond the two fixed texts (a missing key, a bytes payload)
// read "invalid type: {found}, expected {kind}" for a value of the wrong JSON type and
// "invalid value: {found}, expected {kind}" for an integer outside the kind's range.
#include "app/backend/commands/args.h"

#include <fmt/format.h>

#include <limits>

namespace quorvane::app::commands {
namespace {

// What a value is, as the reasons name it.
std::string describe(const nlohmann::json& v) {
  using nlohmann::json;
  // nlohmann::json keeps signed and unsigned integers as separate types, so each is read at its
  // own width; a value above 2^63-1 read as signed would print as negative.
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      // dump keeps the decimal point, so 2.0 reads "2.0" and cannot be mistaken for an integer in
      // the reason.
      return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
      // dump adds the quotes and escapes. With the replace handler, invalid UTF-8 becomes a
      // replacement character; the default handler would throw while the rejection is being built.
      return fmt::format("string {}", v.dump(-1, ' ', false, json::error_handler_t::replace));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

}  // namespace

// Gives only the reason, which callers pass on to reject. The number 3 where text is wanted gives
// "invalid type: integer `3`, expected a string".
std::string Args::mismatch(const nlohmann::json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(value), expected);
}

std::string Args::reject(std::string_view key, std::string_view reason) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, reason);
}

// Every reader reaches the payload through here, directly or by way of present. The pointer leads
// into the payload of call_, so it holds only as long as that call does.
Read<const nlohmann::json*> Args::lookup(std::string_view key) const {
  // Tested before anything else, so that even an optional read is rejected for a bytes payload
  // instead of passing as absent.
  if (std::holds_alternative<desk::Bytes>(call_.payload)) {
    return std::unexpected(reject(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes "
                         "payload",
                         command_, key)));
  }
  const auto* payload = std::get_if<nlohmann::json>(&call_.payload);
  if (payload == nullptr || !payload->is_object()) return nullptr;
  auto it = payload->find(key);
  if (it == payload->end()) return nullptr;
  return &*it;
}

// Adds the missing-key rejection to lookup, whose own error passes through unchanged. A JSON null
// under the key is a value here: text then rejects it as "invalid type: null, expected a string",
// while value hands it out.
Read<const nlohmann::json*> Args::present(std::string_view key) const {
  auto v = lookup(key);
  if (v && *v == nullptr) {
    return std::unexpected(
        reject(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  return v;
}

Read<std::string> Args::text(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  if (!(*v)->is_string()) return std::unexpected(reject(key, mismatch(**v, "a string")));
  return (*v)->get<std::string>();
}

Read<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(std::move(v).error());
  // The pointer test has to come first: for an absent key there is no value to ask is_null of.
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(reject(key, mismatch(**v, "a string")));
  return std::optional<std::string>((*v)->get<std::string>());
}

template <class T>
Read<T> Args::unsigned_of(std::string_view key, std::string_view kind) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  const nlohmann::json& j = **v;
  // A parsed payload holds non-negative integers as unsigned; a built one may hold them signed.
  if (!j.is_number_integer()) return std::unexpected(reject(key, mismatch(j, kind)));
  // The sign is settled before the unsigned conversion below, which would turn -1 into 2^64-1 and
  // let it pass as a u64.
  bool negative = !j.is_number_unsigned() && j.get<std::int64_t>() < 0;
  // The comparison is made in 64 bits, before narrowing. For u16, 65535 passes, while 65536 falls
  // through to "invalid value: integer `65536`, expected u16"; a cast first would have made it 0.
  if (!negative && j.get<std::uint64_t>() <= std::numeric_limits<T>::max()) {
    return static_cast<T>(j.get<std::uint64_t>());
  }
  return std::unexpected(
      reject(key, fmt::format("invalid value: {}, expected {}", describe(j), kind)));
}

Read<std::uint16_t> Args::u16(std::string_view key) const {
  return unsigned_of<std::uint16_t>(key, "u16");
}
Read<std::uint32_t> Args::u32(std::string_view key) const {
  return unsigned_of<std::uint32_t>(key, "u32");
}
Read<std::uint64_t> Args::u64(std::string_view key) const {
  return unsigned_of<std::uint64_t>(key, "u64");
}

Read<std::optional<std::uint64_t>> Args::optional_count(std::string_view key) const {
  auto v = lookup(key);
  if (!v) return std::unexpected(std::move(v).error());
  if (*v == nullptr || (*v)->is_null()) return std::optional<std::uint64_t>();
  // Null has to be ruled out by now, since u64 rejects it. u64 looks the key up again and supplies
  // the type and range checks with their texts.
  auto n = u64(key);
  if (!n) return std::unexpected(std::move(n).error());
  return std::optional<std::uint64_t>(*n);
}

Read<bool> Args::boolean(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  if (!(*v)->is_boolean()) return std::unexpected(reject(key, mismatch(**v, "a boolean")));
  return (*v)->get<bool>();
}

Read<std::vector<std::string>> Args::text_list(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  if (!(*v)->is_array()) return std::unexpected(reject(key, mismatch(**v, "a sequence")));
  std::vector<std::string> out;
  // The first element that is no string rejects the whole list, and the reason describes that
  // element, not its position. An empty array gives an empty list.
  for (const auto& item : **v) {
    if (!item.is_string()) return std::unexpected(reject(key, mismatch(item, "a string")));
    out.push_back(item.get<std::string>());
  }
  return out;
}

Read<nlohmann::json> Args::value(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  return **v;
}

Read<desk::Channel> Args::channel(std::string_view key) const {
  auto v = present(key);
  if (!v) return std::unexpected(std::move(v).error());
  // The call itself decides whether the value denotes a channel; whatever it does not accept is
  // rejected as a mismatch.
  if (auto channel = call_.channel(**v)) return *channel;
  return std::unexpected(reject(key, mismatch(**v, "a channel {\"__channel\": id}")));
}

}  // namespace quorvane::app::commands
