// The stop hook's per-session state: how many transcript lines there were when the hook last
// blocked a stop. One small file per session in a folder private to the user,
// "quorvane-hooks-<uid>" in TMPDIR (else /tmp), created 0700. The temporary folder is shared
// with every other user, so the folder is used only when it is a real folder of ours (a link
// in its place, or a folder of another user, is never read or written) and the file is read
// without following links and replaced through a rename. No lock: two hooks of one session
// running at once may both block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/claude/failure.h"

namespace quorvane::mcp::claude {

// The state folder: "quorvane-hooks-<effective uid>" in TMPDIR when set and not empty, else
// in /tmp.
std::filesystem::path stop_state_folder();

// The state file's name: the session id with every character but "-" and ASCII letters and
// digits dropped, then ".stop" (".stop" alone when nothing is left).
std::string stop_state_name(std::string_view session_id);

// A decimal count as the state file holds it: white space around it trimmed, digits with an
// optional leading "+", within the unsigned 64-bit range. None for anything else.
std::optional<std::uint64_t> parse_count(std::string_view text);

// The count saved for the session; 0 when the folder is missing, a link or not ours, and when
// the file is missing, a link, not a regular file, unreadable or not a count.
std::uint64_t read_seen_lines(const std::filesystem::path& folder, std::string_view name);

// Saves the count (decimal, no newline) as the session's state, creating the folder (0700)
// and its missing parents first. Fails when the folder can't be created, is a link or is not
// ours, or when the file can't be written; a state file planted as a link is replaced, never
// written through. Blocks for the file I/O.
[[nodiscard]] Outcome<void> save_seen_lines(const std::filesystem::path& folder,
                                            std::string_view name, std::uint64_t lines);

}  // namespace quorvane::mcp::claude
