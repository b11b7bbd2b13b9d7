// The bodies of the trash commands: trash_list, trash_restore, trash_delete and trash_empty.
// Each calls one trash operation of the facade as the person at the desktop (agents may not
// manage the trash) and replies its result or its error. The caller holds the facade handle
// for the call. Any thread; they block for file and index work.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/facade/quorvane.h"

namespace quorvane::app {

// The notes in the trash, newest deletion first, equal seconds by path. A missing trash lists
// nothing. Never fails.
std::vector<TrashItem> trash_list(const Quorvane& cortex);

// Moves a trashed file back to its former path, or a numbered variant when that is taken, and
// returns the path it now has. InvalidPath "{path} is not in the trash" outside ".trash/";
// NotFound with the path unless it names an existing file.
[[nodiscard]] Result<std::string> trash_restore(Quorvane& cortex, std::string_view path);

// Deletes one trashed file for good; the checks of trash_restore.
[[nodiscard]] Result<void> trash_delete(Quorvane& cortex, std::string_view path);

// Removes the whole trash and returns how many notes it listed; 0 when there is none.
[[nodiscard]] Result<std::uint64_t> trash_empty(Quorvane& cortex);

}  // namespace quorvane::app
