// The chat panel's saved conversations: one JSON document per chat in .quorvane/chats of the
// open cortex, listed newest first, loaded, saved whole and moved to the cortex's trash. The
// backend reads only four members of a document; the rest is the page's own. The command
// bodies reply with the error's whole chain. Any thread; nothing is cached or locked, and
// the caller (the main thread) keeps calls from overlapping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/error/app_error.h"

namespace quorvane::app::chats {

// One entry of the list.
struct Summary {
  std::string id;  // the file name without ".json"
  std::string title;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::size_t turns = 0;

  friend bool operator==(const Summary&, const Summary&) = default;
};

// {id, title, created, updated, turns}, in this order.
void to_json(nlohmann::ordered_json& j, const Summary& s);

// root/.quorvane/chats/{id}.json, or "{id} isn't a chat id" unless the id is 1 to 64 ASCII
// letters, digits and "-".
[[nodiscard]] AppResult<std::filesystem::path> file(const std::filesystem::path& root,
                                                    std::string_view id);

// The summaries of the chat files ("*.json", lower case) under root, by `updated`, newest
// first; equal ones keep the listing's order. A chat that cannot be read or parsed is
// skipped with "quorvane: ignoring chat {path}" on standard error. Never fails.
std::vector<Summary> list(const std::filesystem::path& root);

// The chat document; "No chat {id}" over the read error, or the parse error alone.
[[nodiscard]] AppResult<nlohmann::json> load(const std::filesystem::path& root,
                                             std::string_view id);

// Writes the document pretty-printed (two spaces, sorted keys, no final line break) through
// "{id}.json.tmp", synced and renamed over the chat file; creates the chat folder.
[[nodiscard]] AppResult<void> save(const std::filesystem::path& root, std::string_view id,
                                   const nlohmann::json& chat);

// Moves the chat to .trash/.quorvane-chats/{id}.json. A chat deleted earlier under the same
// id is first moved aside to "{id} (n).json", n the first free number, so nothing deleted is
// lost.
[[nodiscard]] AppResult<void> remove(const std::filesystem::path& root, std::string_view id);

}  // namespace quorvane::app::chats
