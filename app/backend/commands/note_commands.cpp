// The note commands: each hands its arguments unchanged to the facade as the user.
#include "app/backend/commands/note_commands.h"

#include "app/backend/commands/desktop_user.h"

namespace quorvane::app {

// Forwards note operations to the facade under the desktop user's identity, keeping no state and
// returning the facade's result or error as it stands.
Result<NoteView> read_note(Quorvane& cortex, std::string_view path) {
  return cortex.get_note(kDesktopUser, path);
}

Result<void> save_note(Quorvane& cortex, std::string_view path, std::string_view content) {
  return cortex.save_note(kDesktopUser, path, content);
}

// The optional body is passed on as it is, so an absent body stays distinct from an empty one.
Result<std::string> create_note(Quorvane& cortex, std::string_view dir, std::string_view title,
                                const std::optional<std::string>& body) {
  return cortex.create_note_from(kDesktopUser, dir, title, body);
}

Result<Moved> rename_note(Quorvane& cortex, std::string_view path, std::string_view title) {
  return cortex.rename_note(kDesktopUser, path, title);
}

// Takes no title from the caller, unlike rename_note; only the path is handed on.
Result<Moved> rename_to_title(Quorvane& cortex, std::string_view path) {
  return cortex.rename_to_title(kDesktopUser, path);
}

Result<std::string> delete_note(Quorvane& cortex, std::string_view path) {
  return cortex.delete_note(kDesktopUser, path);
}

}  // namespace quorvane::app
