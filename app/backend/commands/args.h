// Reading a command's arguments from its call: one key at a time, in the table's order, each
// by its kind. A failed read gives the rejection text of the call,
// "invalid args `{key}` for command `{command}`: {reason}". Used on the thread that runs the
// command; an Args borrows its call, which must outlive it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/desk/command.h"

namespace quorvane::app::commands {

// A value read from the payload, or the rejection text of the call.
template <class T>
using Read = std::expected<T, std::string>;

// A record reader: the value of a key to the record, or the reader's description of what
// does not fit (the reason part of the rejection text).
template <class T>
using RecordReader = std::function<std::expected<T, std::string>(const nlohmann::json&)>;

class Args {
 public:
  Args(const desk::CommandCall& call, std::string_view command) : call_(call), command_(command) {}

  // A JSON string. Absent or null: rejected.
  Read<std::string> text(std::string_view key) const;
  // A JSON string; absent or null: none.
  Read<std::optional<std::string>> optional_text(std::string_view key) const;
  // A JSON integer within the width. Absent or null: rejected.
  Read<std::uint16_t> u16(std::string_view key) const;
  Read<std::uint32_t> u32(std::string_view key) const;
  Read<std::uint64_t> u64(std::string_view key) const;
  // A JSON integer from 0 to 2^64-1; absent or null: none.
  Read<std::optional<std::uint64_t>> optional_count(std::string_view key) const;
  Read<bool> boolean(std::string_view key) const;
  // A JSON array of strings.
  Read<std::vector<std::string>> text_list(std::string_view key) const;
  // Any JSON value as it is, null included. Absent: rejected.
  Read<nlohmann::json> value(std::string_view key) const;
  // The page's channel {"__channel": id} for this call.
  Read<desk::Channel> channel(std::string_view key) const;

  // A record read by `reader`. Absent or null: rejected.
  template <class T>
  Read<T> record(std::string_view key, const RecordReader<T>& reader) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    auto r = reader(**v);
    if (!r) return std::unexpected(reject(key, r.error()));
    return std::move(*r);
  }
  // A record read by `reader`; absent or null: none.
  template <class T>
  Read<std::optional<T>> optional_record(std::string_view key, const RecordReader<T>& reader) const {
    auto v = lookup(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (*v == nullptr || (*v)->is_null()) return std::optional<T>();
    auto r = reader(**v);
    if (!r) return std::unexpected(reject(key, r.error()));
    return std::optional<T>(std::move(*r));
  }
  // A JSON array whose every element `reader` reads.
  template <class T>
  Read<std::vector<T>> record_list(std::string_view key, const RecordReader<T>& reader) const {
    auto v = present(key);
    if (!v) return std::unexpected(std::move(v).error());
    if (!(*v)->is_array()) return std::unexpected(reject(key, mismatch(**v, "a sequence")));
    std::vector<T> out;
    for (const auto& item : **v) {
      auto r = reader(item);
      if (!r) return std::unexpected(reject(key, r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }

  // The rejection text for `key` with `reason`.
  std::string reject(std::string_view key, std::string_view reason) const;

  // The reader's description of a value of the wrong kind: "invalid type: {what the value
  // is}, expected {expected}".
  static std::string mismatch(const nlohmann::json& value, std::string_view expected);

 private:
  // The value under `key`: null pointer when absent (or the payload is no object); the
  // bytes-payload rejection when the payload is raw bytes.
  Read<const nlohmann::json*> lookup(std::string_view key) const;
  // The value under `key`, rejected with the missing-key text when absent or null.
  Read<const nlohmann::json*> present(std::string_view key) const;
  template <class T>
  Read<T> unsigned_of(std::string_view key, std::string_view kind) const;

  const desk::CommandCall& call_;
  std::string_view command_;
};

}  // namespace quorvane::app::commands
