// `quorvane-mcp setup claude-code`: connects Claude Code to a cortex (server registration
// through `claude mcp add`, a SessionStart and a Stop hook and the permission rule in the
// scope's settings file, the quorvane-save skill) or, with --remove, disconnects it.
// Single-threaded: setup reads the environment and the current folder, runs `claude` and
// writes files; call it from the program's main thread only.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mcp/claude/failure.h"

namespace quorvane::mcp::claude {

// Which Claude Code settings a connect goes into.
enum class Scope { User, Local };

// "user" or "local", as the command line and `claude` spell it.
std::string_view scope_word(Scope scope);

// The scope's Claude Code folder: for User, CLAUDE_CONFIG_DIR when set (unchanged), else
// ".claude" in the home folder ("no home directory" when there is none); for Local, ".claude"
// in the current folder (the error of reading the current folder).
[[nodiscard]] Outcome<std::filesystem::path> claude_dir(Scope scope);

// The settings file inside the scope's folder: "settings.json" or "settings.local.json".
std::string_view settings_file_name(Scope scope);

// The usage text of setup (no newline at its end).
std::string_view setup_usage();

// Runs setup with the words after "setup". Prints the usage (-h), the connect report or the
// disconnect line on standard output; returns the failure otherwise, with nothing printed.
[[nodiscard]] Outcome<void> setup(std::span<const std::string> words);

// The path as one word of a POSIX shell line: unchanged when every character is an ASCII
// letter or digit or one of "/._-:~" (and when empty), otherwise single-quoted with each "'"
// written as '\''. Inside single quotes the shell expands nothing, so no path can run code
// through the hook line. Bytes that are not UTF-8 are first replaced by U+FFFD.
std::string shell_word(const std::filesystem::path& path);

// Whether some component of the path is "target" and the next one "debug" or "release".
bool in_build_target(const std::filesystem::path& path);

// The path made absolute against the current folder by text alone: "." components and
// repeated separators dropped, ".." kept, links not resolved. "cannot make an empty path
// absolute" for an empty path; the error of reading the current folder.
[[nodiscard]] Outcome<std::filesystem::path> absolute_by_text(const std::filesystem::path& path);

// The fixed text of the quorvane-save skill's SKILL.md.
std::string_view skill_text();

}  // namespace quorvane::mcp::claude
