// The body of the command `terminal_shell`. Any thread may call it.
#pragma once

#include "app/backend/settings/store.h"
#include "app/backend/terminal/shell.h"

namespace quorvane::app::terminal {

// The shell a new terminal would run for the stored `shell` setting. Never fails.
Shell terminal_shell(const settings::Store& store);

}  // namespace quorvane::app::terminal
