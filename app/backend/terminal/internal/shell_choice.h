// The shell decision with the list of well-known shell paths as a parameter, so tests can
// stand in for a machine where none of them exists. Production code calls `shell_for`.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "app/backend/terminal/shell.h"

namespace quorvane::app::terminal::internal {

Shell choose_shell(const std::optional<std::string>& setting, std::span<const std::string> known);

}  // namespace quorvane::app::terminal::internal
