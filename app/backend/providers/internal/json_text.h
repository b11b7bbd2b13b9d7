// JSON text in and out for the providers: compact writing that never throws, and parsing
// that returns the reader's complaint as a value. Pure functions; any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane::app::internal {

// Compact JSON (no white space), keys in the order the value holds them; bytes that are not
// UTF-8 become U+FFFD rather than failing.
std::string compact(const nlohmann::json& value);

// One JSON value (white space around it allowed), or the reader's description of what is
// wrong and where.
std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace quorvane::app::internal
