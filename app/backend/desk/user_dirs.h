// Per-user folders of the desktop program: the application data folder (settings-independent
// state: the web view's stored data, the memory server copy, downloaded models) and the
// application config folder (settings). Pure functions over an environment lookup, so every
// case can be tested without touching the real environment; callable from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace quorvane::desk {

// How the folders see the process: its environment variables and the user database's home
// folder of the current user. `system_environment()` is the real one.
struct Environment {
  std::function<std::optional<std::string>(std::string_view name)> get;
  std::function<std::optional<std::string>()> database_home;
};

Environment system_environment();

// The home folder: `HOME` when it is set and not empty, else the user database's entry for
// the current user. An Io error "no home folder is known" when neither gives one.
[[nodiscard]] Result<std::filesystem::path> home_dir(const Environment& env);

// `XDG_DATA_HOME` when it is an absolute path, else `.local/share` in the home folder,
// joined with `identifier`. Fails only when it needs the home folder and none is known.
[[nodiscard]] Result<std::filesystem::path> app_data_dir(const Environment& env,
                                                         std::string_view identifier);
// `XDG_CONFIG_HOME` when it is an absolute path, else `.config` in the home folder, joined
// with `identifier`. Fails as app_data_dir does.
[[nodiscard]] Result<std::filesystem::path> app_config_dir(const Environment& env,
                                                           std::string_view identifier);

}  // namespace quorvane::desk
