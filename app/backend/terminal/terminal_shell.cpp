// The terminal_shell command body.
#include "app/backend/terminal/terminal_shell.h"

namespace quorvane::app::terminal {

Shell terminal_shell(const settings::Store& store) { return shell_for(store.get().shell); }

}  // namespace quorvane::app::terminal
