// The framework's own commands: names "plugin:<module>|<command>". The page may call only
// those of the permission list (config.h); the bridge serves a few of them itself. Pure.
#pragma once

#include <string_view>

namespace quorvane::desk::internal {

enum class FrameworkCommand {
  // Not a "plugin:" name: the program's command handler answers it.
  NotFramework,
  // A "plugin:" name outside the permission list: refused, never run.
  NotAllowed,
  // On the list, but this framework does not provide it.
  Unsupported,
  AppVersion,
  AppName,
  AppIdentifier,
  EventListen,
  EventUnlisten,
  WindowMinimize,
  WindowToggleMaximize,
  WindowClose,
  WindowIsMaximized,
  WindowStartDragging,
};

FrameworkCommand classify_command(std::string_view name);

}  // namespace quorvane::desk::internal
