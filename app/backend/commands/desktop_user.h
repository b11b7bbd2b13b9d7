// The caller identity of every desktop command: no agent name, the person at the desktop. The
// facade's write rules then let a command change only the user's own folders, and report
// `writable` for the user. A constant; any thread.
#pragma once

#include "core/facade/quorvane.h"

namespace quorvane::app {

inline const Caller kDesktopUser = std::nullopt;

}  // namespace quorvane::app
