// The permission list of the framework's commands and the ones served here.
#include "app/backend/desk/internal/framework_commands.h"

#include <algorithm>
#include <array>

#include "app/backend/desk/config.h"

namespace quorvane::desk::internal {
namespace {

// Pairs a command name, stripped of its "plugin:" prefix, with the value classify_command returns
// for it.
struct Served {
  std::string_view name;
  FrameworkCommand command;
};

// The size must equal the number of rows: spare entries would have an empty name, which a bare
// "plugin:" would match.
constexpr std::array<Served, 10> kServed = {{
    {"app|version", FrameworkCommand::AppVersion},
    {"app|name", FrameworkCommand::AppName},
    {"app|identifier", FrameworkCommand::AppIdentifier},
    {"event|listen", FrameworkCommand::EventListen},
    {"event|unlisten", FrameworkCommand::EventUnlisten},
    {"window|minimize", FrameworkCommand::WindowMinimize},
    {"window|toggle_maximize", FrameworkCommand::WindowToggleMaximize},
    {"window|close", FrameworkCommand::WindowClose},
    {"window|is_maximized", FrameworkCommand::WindowIsMaximized},
    {"window|start_dragging", FrameworkCommand::WindowStartDragging},
}};

}  // namespace

FrameworkCommand classify_command(std::string_view name) {
  constexpr std::string_view kPrefix = "plugin:";
  if (!name.starts_with(kPrefix)) return FrameworkCommand::NotFramework;
  // The permission check takes the full name and comes before the table lookup, so a row in
  // kServed grants nothing by itself: a command missing from the list is NotAllowed even if it is
  // served here.
  if (!is_command_allowed(name)) return FrameworkCommand::NotAllowed;
  std::string_view rest = name.substr(kPrefix.size());
  auto served = std::ranges::find(kServed, rest, &Served::name);
  return served == kServed.end() ? FrameworkCommand::Unsupported : served->command;
}

}  // namespace quorvane::desk::internal
