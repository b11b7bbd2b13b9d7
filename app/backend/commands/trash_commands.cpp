// The trash commands: each calls the facade's trash operation as the user.
#include "app/backend/commands/trash_commands.h"

#include "app/backend/commands/desktop_user.h"

namespace quorvane::app {

std::vector<TrashItem> trash_list(const Quorvane& cortex) { return cortex.trash(); }

Result<std::string> trash_restore(Quorvane& cortex, std::string_view path) {
  return cortex.restore_from_trash(kDesktopUser, path);
}

Result<void> trash_delete(Quorvane& cortex, std::string_view path) {
  return cortex.delete_from_trash(kDesktopUser, path);
}

Result<std::uint64_t> trash_empty(Quorvane& cortex) { return cortex.empty_trash(kDesktopUser); }

}  // namespace quorvane::app
