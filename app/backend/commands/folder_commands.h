// The bodies of the folder and move commands: tree, create_folder, rename_folder,
// delete_folder, move_path and undo_move. Each hands its arguments unchanged to one facade
// operation as the person at the desktop and replies its result or its error. The caller holds
// the facade handle for the call. Any thread; the moves block for reading every note.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/facade/quorvane.h"

namespace quorvane::app {

// The folder tree, hidden entries left out; agent folders first, assets last. Never fails.
std::vector<TreeEntry> tree(const Quorvane& cortex);

// Creates the folder with its parents ("/" at either end ignored; an existing folder is no
// error) and returns the trimmed path. Invalid "folder name is empty" when nothing is left.
[[nodiscard]] Result<std::string> create_folder(Quorvane& cortex, std::string_view path);

// Renames a user folder within its parent; links into it follow.
[[nodiscard]] Result<Moved> rename_folder(Quorvane& cortex, std::string_view path,
                                          std::string_view name);

// Moves a user folder into the trash; returns its trash path.
[[nodiscard]] Result<std::string> delete_folder(Quorvane& cortex, std::string_view path);

// Moves a note or user folder into the folder `to` ("" for the root), recorded as the one move
// that can be undone; the reply carries its undo id.
[[nodiscard]] Result<Moved> move_path(Quorvane& cortex, std::string_view path, std::string_view to);

// Undoes the latest move when `id` is its undo id; Invalid "that can no longer be undone"
// otherwise, the latest move staying undoable.
[[nodiscard]] Result<Moved> undo_move(Quorvane& cortex, std::uint64_t id);

}  // namespace quorvane::app
