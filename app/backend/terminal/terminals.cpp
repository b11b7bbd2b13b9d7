// The terminal registry.
#include "app/backend/terminal/terminals.h"

namespace quorvane::app {

void Terminals::close_all() {
  std::lock_guard lock(sessions->mutex);
  // No session holds a child yet (see TerminalSession), so there is nothing to kill.
}

}  // namespace quorvane::app
