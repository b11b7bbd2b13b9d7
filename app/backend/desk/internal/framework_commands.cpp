// The permission list of the framework's commands and the ones served here.
#include "app/backend/desk/internal/framework_commands.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

namespace quorvane::desk::internal {
namespace {

struct Module {
  std::string_view name;
  std::vector<std::string_view> commands;
};

// What window `main` may call: the default sets of the core modules, plus the window
// controls of the page's own title bar.
const std::array<Module, 9> kAllowed = {{
    {"app",
     {"version", "name", "framework_version", "identifier", "bundle_type", "register_listener",
      "remove_listener", "supports_multiple_windows"}},
    {"event", {"listen", "unlisten", "emit", "emit_to"}},
    {"image", {"new", "from_bytes", "from_path", "rgba", "size"}},
    {"menu",
     {"new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup",
      "create_default", "set_as_app_menu", "set_as_window_menu", "text", "set_text",
      "is_enabled", "set_enabled", "set_accelerator", "set_as_windows_menu_for_nsapp",
      "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"}},
    {"path",
     {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename",
      "is_absolute"}},
    {"resources", {"close"}},
    {"tray",
     {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
      "set_visible", "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template",
      "set_show_menu_on_left_click"}},
    {"webview",
     {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"}},
    {"window",
     {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
      "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
      "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
      "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
      "monitor_from_point", "available_monitors", "cursor_position", "theme",
      "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize",
      "minimize", "close", "start_dragging", "toggle_maximize"}},
}};

struct Served {
  std::string_view name;
  FrameworkCommand command;
};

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
  std::string_view rest = name.substr(kPrefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return FrameworkCommand::NotAllowed;
  std::string_view module = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  auto it = std::ranges::find(kAllowed, module, &Module::name);
  if (it == kAllowed.end() || std::ranges::find(it->commands, command) == it->commands.end()) {
    return FrameworkCommand::NotAllowed;
  }
  auto served = std::ranges::find(kServed, rest, &Served::name);
  return served == kServed.end() ? FrameworkCommand::Unsupported : served->command;
}

std::size_t allowed_framework_commands() {
  std::size_t n = 0;
  for (const auto& module : kAllowed) n += module.commands.size();
  return n;
}

}  // namespace quorvane::desk::internal
