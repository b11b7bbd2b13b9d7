#include "app/backend/desk/config.h"

#include <algorithm>
#include <set>

#include <gtest/gtest.h>

namespace quorvane::desk {
namespace {

// The page may call exactly the resolved framework commands; nothing else, not by case or
// by a near name. The list must stay sorted and unique for the lookup to find every entry.
TEST(Config, PermissionListDecidesFrameworkCommands) {
  EXPECT_TRUE(std::is_sorted(kAllowedCommands.begin(), kAllowedCommands.end()));
  EXPECT_EQ(std::set<std::string_view>(kAllowedCommands.begin(), kAllowedCommands.end()).size(),
            kAllowedCommands.size());
  for (auto name : kAllowedCommands) EXPECT_TRUE(is_command_allowed(name)) << name;

  const std::pair<std::string_view, bool> cases[] = {
      {"plugin:window|minimize", true},
      {"plugin:window|start_dragging", true},
      {"plugin:window|toggle_maximize", true},
      {"plugin:window|close", true},
      {"plugin:window|is_maximized", true},
      {"plugin:event|listen", true},
      {"plugin:app|version", true},
      {"plugin:tray|new", true},
      {"plugin:menu|set_icon", true},
      {"plugin:window|set_title", false},
      {"plugin:window|destroy", false},
      {"plugin:webview|set_webview_zoom", false},
      {"plugin:tray|destroy", false},
      {"plugin:dialog|open", false},
      {"plugin:fs|read_file", false},
      {"plugin:shell|execute", false},
      {"plugin:updater|check", false},
      {"plugin:Window|minimize", false},
      {"plugin:window|minimize ", false},
      {"window|minimize", false},
      {"", false},
  };
  for (auto [name, allowed] : cases) EXPECT_EQ(is_command_allowed(name), allowed) << name;
}

}  // namespace
}  // namespace quorvane::desk
