// The JSON forms of the settings records: the strict readers of settings.json and of the
// `general` argument, and the byte-exact writer of settings.json. Pure functions; any thread
// may call them.
//
// The readers reject a key that occurs twice ("duplicate field `shell`"), skip keys they do
// not know, accept null only for optional texts, take the provider as a name or as a
// one-key object whose value is null, and read a top-level array by position. Nothing of a
// text that fails to read is kept.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/backend/settings/settings.h"

namespace quorvane::app::settings {

// settings.json's text to `Settings`. A failure's message reads "{what} at line {l} column
// {c}", the place where reading stopped.
std::expected<Settings, std::string> read_settings(std::string_view json_text);

// The bytes of settings.json: keys in the record's order, two-space indent, recent cortexes
// at four, `anthropic_api_key` left out when unset, other unset texts as null, no final line
// end. Never fails: bytes that are not UTF-8 are written as U+FFFD.
std::string write_settings(const Settings& settings);

// The `general` argument from its JSON text; failures carry the position as above.
std::expected<General, std::string> read_general_text(std::string_view json_text);
// The `general` argument from an already parsed value; failures carry no position. A parsed
// value cannot show a repeated key any more.
std::expected<General, std::string> read_general(const nlohmann::json& value);
std::expected<General, std::string> read_general(const nlohmann::ordered_json& value);

}  // namespace quorvane::app::settings
