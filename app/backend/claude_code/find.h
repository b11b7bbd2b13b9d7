// Locating the Claude Code program from a configured command or on PATH. Reads the file
// system and the environment; any thread may call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane::app::claude_code {

// The path of the program that `command` names, or none. The text is trimmed of Unicode
// white space; empty gives none. A text with more than one path component ("./claude",
// "/opt/tools/claude") is taken as a path and counts only when it names an existing regular
// file (links followed) that we may execute; PATH is not searched then. A single name is
// joined to each folder of PATH in order and the first such file wins; no PATH or no match
// gives none. Never fails.
std::optional<std::filesystem::path> find(std::string_view command);

}  // namespace quorvane::app::claude_code
