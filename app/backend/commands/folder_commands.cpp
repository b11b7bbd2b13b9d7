// The folder and move commands: each hands its arguments unchanged to the facade as the user.
#include "app/backend/commands/folder_commands.h"

#include "app/backend/commands/desktop_user.h"

namespace quorvane::app {

std::vector<TreeEntry> tree(const Quorvane& cortex) { return cortex.tree(); }

Result<std::string> create_folder(Quorvane& cortex, std::string_view path) {
  return cortex.create_folder(kDesktopUser, path);
}

Result<Moved> rename_folder(Quorvane& cortex, std::string_view path, std::string_view name) {
  return cortex.rename_folder(kDesktopUser, path, name);
}

Result<std::string> delete_folder(Quorvane& cortex, std::string_view path) {
  return cortex.delete_folder(kDesktopUser, path);
}

Result<Moved> move_path(Quorvane& cortex, std::string_view path, std::string_view to) {
  return cortex.move_path(kDesktopUser, path, to);
}

Result<Moved> undo_move(Quorvane& cortex, std::uint64_t id) {
  return cortex.undo_move(kDesktopUser, id);
}

}  // namespace quorvane::app
