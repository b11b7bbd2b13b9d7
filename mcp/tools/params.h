// Tool parameter records: one description per record (each field's key, kind and schema
// description) drives both the record's JSON Schema and the reader that turns a call's
// "arguments" object into the record's values. Pure; any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::mcp::tools {

using Json = nlohmann::ordered_json;

enum class Kind : std::uint8_t {
  Text,
  OptionalText,
  Boolean,
  OptionalBoolean,
  OptionalCount,
  OptionalInteger,
  OptionalNumber,
  OptionalTextList,
};

struct Field {
  std::string_view key;
  Kind kind;
  // Empty: the field's schema has no description.
  std::string_view description;
};

// One read value; monostate for a field that was not given (absent or null).
using Value = std::variant<std::monostate, std::string, bool, std::uint64_t, std::int64_t, double,
                           std::vector<std::string>>;

// The values of a record, one per field, in declaration order.
class Values {
 public:
  explicit Values(std::vector<Value> values) : values_(std::move(values)) {}

  // Each takes the field's index; the field must be of the matching kind.
  std::string text(std::size_t i) const { return std::get<std::string>(values_[i]); }
  bool boolean(std::size_t i) const { return std::get<bool>(values_[i]); }
  std::optional<std::string> optional_text(std::size_t i) const { return get<std::string>(i); }
  std::optional<bool> optional_boolean(std::size_t i) const { return get<bool>(i); }
  std::optional<std::uint64_t> optional_count(std::size_t i) const {
    return get<std::uint64_t>(i);
  }
  std::optional<std::int64_t> optional_integer(std::size_t i) const {
    return get<std::int64_t>(i);
  }
  std::optional<double> optional_number(std::size_t i) const { return get<double>(i); }
  std::optional<std::vector<std::string>> optional_text_list(std::size_t i) const {
    return get<std::vector<std::string>>(i);
  }

 private:
  template <class T>
  std::optional<T> get(std::size_t i) const {
    if (const T* v = std::get_if<T>(&values_[i])) return *v;
    return std::nullopt;
  }

  std::vector<Value> values_;
};

// The JSON Schema (draft 2020-12) of a record: "$schema", "required" (only when some field
// is required), "type": "object" and "properties" in declaration order.
Json input_schema(std::span<const Field> fields);

// Reads a call's arguments (an object, or null for none) into the record's values. Members
// are visited in order and matched to keys byte for byte; unknown members are skipped
// unread; the first value that does not convert ends the reading; then the first required
// field not given fails with "missing field `{key}`". The error is the reader's text, such
// as "invalid type: floating point `2.5`, expected u64".
std::expected<Values, std::string> read_arguments(std::span<const Field> fields,
                                                  const Json& arguments);

}  // namespace quorvane::mcp::tools
