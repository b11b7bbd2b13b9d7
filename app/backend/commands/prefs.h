// The page's two stores inside each cortex, "notes" and "bookmarks": any JSON value the page
// keeps, in .quorvane/{name}.json beside the index, where the watcher does not look. The bodies
// of prefs_load and prefs_save; their errors are replied whole (the chain joined by ": "). Any
// thread; nothing is kept in memory and nothing is locked, so the caller (the main thread)
// keeps loads and saves from overlapping.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/backend/error/app_error.h"

namespace quorvane::app::prefs {

// The file of the store `name` in the cortex at `root`: root/.quorvane/{name}.json. Only
// "notes" and "bookmarks", byte for byte, are stores; any other name is the error
// "{name} isn't a cortex settings file".
[[nodiscard]] AppResult<std::filesystem::path> file(const std::filesystem::path& root,
                                                    std::string_view name);

// The stored value; none when the store has no file (or holds null). "Couldn't read {path}"
// with the system's message as its cause when the file cannot be read (a folder in its
// place, text that is not UTF-8); "{path} isn't valid JSON" with the reader's description
// when it does not parse.
[[nodiscard]] AppResult<std::optional<nlohmann::json>> load(const std::filesystem::path& root,
                                                            std::string_view name);

// Replaces the store with `value`, written as indented JSON with sorted keys and no final
// line break: into {name}.json.tmp, synced, then renamed over the file, so a crash leaves
// either the old or the new content. Creates .quorvane when it is missing. A failing step
// gives the system's message alone; the store's file then keeps its previous content.
[[nodiscard]] AppResult<void> save(const std::filesystem::path& root, std::string_view name,
                                   const nlohmann::json& value);

// The building blocks of load and save, shared with the chat files.
// The whole file as UTF-8 text: the system's message alone when it cannot be read, "the file
// is not valid UTF-8" when its bytes are not.
[[nodiscard]] AppResult<std::string> read_text(const std::filesystem::path& path);
// The text parsed as JSON, or the reader's description of what is wrong and where.
[[nodiscard]] AppResult<nlohmann::json> parse(std::string_view text);
// Writes `value` to `path` as save does, through "{path}.tmp" in the same folder, which must
// exist; the system's message alone on failure.
[[nodiscard]] AppResult<void> write_json(const std::filesystem::path& path,
                                         const nlohmann::json& value);

}  // namespace quorvane::app::prefs
