// The bodies of the note commands: read_note, save_note, create_note, rename_note,
// rename_to_title and delete_note. Each is a thin bridge to one facade operation made as the
// person at the desktop (no agent name): the argument texts go to the facade exactly as the
// page sent them and its result, or its error, is the reply. The caller holds the facade handle
// for the call. Any thread; they block for file and index work.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/facade/quorvane.h"

namespace quorvane::app {

// The note whose id or path is `path`, else the note of that name. NotFound with the text as
// sent when there is none; AccessDenied "{path} is not a note" for an attachment.
[[nodiscard]] Result<NoteView> read_note(Quorvane& cortex, std::string_view path);

// Writes `content` verbatim to the note at `path` and re-indexes it. AccessDenied for an agent
// folder, InvalidPath "{path} is not a .md file" unless the extension is md in any case.
[[nodiscard]] Result<void> save_note(Quorvane& cortex, std::string_view path,
                                     std::string_view content);

// Creates a note named after `title` in `dir` ("" for the root) with `body` as its text, or a
// level-1 heading of the title when there is none. Returns its cortex path.
[[nodiscard]] Result<std::string> create_note(Quorvane& cortex, std::string_view dir,
                                              std::string_view title,
                                              const std::optional<std::string>& body);

// Gives the note a new title and a file name to match; links to it follow.
[[nodiscard]] Result<Moved> rename_note(Quorvane& cortex, std::string_view path,
                                        std::string_view title);

// Renames the note's file after the title its text already declares; links follow.
[[nodiscard]] Result<Moved> rename_to_title(Quorvane& cortex, std::string_view path);

// Moves the note into the trash; returns its trash path. NotFound with the path when missing.
[[nodiscard]] Result<std::string> delete_note(Quorvane& cortex, std::string_view path);

}  // namespace quorvane::app
