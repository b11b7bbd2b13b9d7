// Editing Claude Code's settings file: the server's hook groups under "hooks" and its
// permission rule under "permissions" → "allow", with every other key, value and key order
// kept as the file had them. Single-threaded callers; nothing here takes a lock, so a change
// another program makes between the read and the write of one edit is lost.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/claude/failure.h"

namespace quorvane::mcp::claude {

using Document = nlohmann::ordered_json;

// The permission rule that lets the server's tools run without asking.
inline constexpr std::string_view kPermissionRule = "mcp__quorvane";

// Whether to drop the permission rule along with the hooks.
enum class PermissionRule { Keep, Remove };

// Whether a hook entry is one of the server's own: an object whose "command" is a string
// holding both "quorvane-mcp" and " hook ". Any copy of the program is found this way,
// wherever it lies and whatever cortex it serves.
bool is_own_entry(const Document& entry);

// Drops the server's entries from every hook group, then the groups left with an empty
// "hooks" array, then the events left with an empty array, and then "hooks" itself when it
// ends up empty: the document's last key takes its slot, so no other key moves further than
// that. Values of unexpected kinds stay as they are. With PermissionRule::Remove, every
// "mcp__quorvane" in "permissions" → "allow" goes too ("permissions" and "allow" stay).
void unset_hooks(Document& doc, PermissionRule rule);

// Appends one group {"hooks": [{"type": "command", "command": line, "timeout": secs}]} to the
// event's array, creating "hooks" and the event's array at the end when missing. A "hooks"
// or event value of another kind gets nothing, silently.
void add_hook(Document& doc, std::string_view event, std::string_view line, int timeout_secs);

// The connect edit: the server's hooks replaced by one SessionStart and one Stop group after
// other tools' groups, and "mcp__quorvane" in "permissions" → "allow" once (unless
// "permissions" or "allow" are of another kind).
void connect_edit(Document& doc, std::string_view session_start_line, std::string_view stop_line);

// The remove edit: the server's hooks and its permission rule dropped.
void remove_edit(Document& doc);

// Removes key from the object by moving its last key into the freed slot (the last key
// itself simply goes). Nothing happens when the key is missing. doc must be an object.
void erase_into_slot(Document& doc, std::string_view key);

// Reads the settings file, applies the edit and writes the document back as pretty JSON
// (two-space indents, one key or element per line) and a newline, also when nothing
// changed. A missing file, or one holding only white space, is an empty object.
//  - "reading <path>" over the cause when the file can't be read or isn't UTF-8;
//  - "<path> isn't valid JSON; fix it and run setup again" over the parser's message when the
//    text is not exactly one JSON object; the file is left untouched;
//  - the error of creating the file's folder, unchanged;
//  - "writing <path>" over the cause when the new text can't be put in place. The write
//    goes to a temporary file beside the real file (a symlinked settings file keeps its
//    link), is synced and renamed over it with the old permission bits, so a failure leaves
//    the old file whole.
// Blocks for the file I/O and a sync.
[[nodiscard]] Outcome<void> edit_settings(const std::filesystem::path& path,
                                          const std::function<void(Document&)>& edit);

// Replaces path atomically with bytes: temporary file in the folder where the file really
// lives (links followed, so a link stays a link), synced, renamed over it; an existing
// file's permission bits carry over, a new file gets 0666 before the umask. The folder must
// exist. Returns the operating system's message on failure, with nothing changed.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                                            std::string_view bytes);

}  // namespace quorvane::mcp::claude
