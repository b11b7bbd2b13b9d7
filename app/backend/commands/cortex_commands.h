// The bodies of the commands about the open cortex and the choice of cortex: `cortex_info`,
// `switch_cortex`, `pick_folder`, `forget_cortex`, `reveal_cortex`, `obsidian_vaults`, and
// `answer_cancel`. `switch_cortex` and `pick_folder` block their thread (the open and
// rescan of a cortex, the folder dialog) and run as tasks; the others are quick. Any thread
// may call them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/desk/host.h"
#include "app/backend/error/app_error.h"
#include "app/backend/settings/settings_view.h"
#include "app/backend/state/app_state.h"

namespace quorvane::app {

// The open cortex as the page sees it.
struct CortexInfo {
  std::string root;   // the canonical root as display text (malformed UTF-8 replaced)
  std::string today;  // today's UTC date, "%Y-%m-%d"
};
void to_json(nlohmann::ordered_json& j, const CortexInfo& info);

// One vault of the other notes application's list.
struct ObsidianVault {
  std::string name;                         // the folder path's last component
  std::string path;                         // as the list stores it
  std::optional<std::int64_t> last_opened;  // its `ts` when an integer that fits
};
void to_json(nlohmann::ordered_json& j, const ObsidianVault& vault);

// The open cortex's root and today's date. Never fails.
CortexInfo cortex_info(const AppState& state);

// Opens the folder `path` names (trimmed of Unicode white space) as the cortex in place of
// the open one: "{path} isn't a folder." unless it is an existing folder (links followed);
// the core error's message when the open fails, the old cortex staying open. On success the
// terminals close, the answer generation moves on, the cortex is swapped and recorded in
// the settings (a failed write is reported on standard error; the switch stands). Only one
// switch runs at a time. Blocks for the open and rescan.
[[nodiscard]] AppResult<CortexInfo> switch_cortex(desk::Host& host, AppState& state,
                                                  std::string_view path);

// Shows the folder dialog "Choose a cortex folder" in the open cortex's root and waits for
// it: the chosen folder as display text, or none when cancelled or when the choice is a URL
// of anything but a local file. Call it from a task.
std::optional<std::string> pick_folder(desk::Host& host, const AppState& state);

// Removes `path` (exactly as sent) from the recent cortexes, writes the settings and replies
// the settings view; the open cortex stays current. Fails with the store's error.
[[nodiscard]] AppResult<SettingsView> forget_cortex(AppState& state, std::string_view path);

// Opens the cortex root with the desktop's default opener; fails with the opener's text.
[[nodiscard]] std::expected<void, std::string> reveal_cortex(const AppState& state);

// The vaults of `obsidian/obsidian.json` in the user's config folder that name existing
// folders, most recently opened first, those without a usable `ts` last, ties in the order of
// their ids. Any failure reading the list gives an empty list. Never fails.
std::vector<ObsidianVault> obsidian_vaults(desk::Host& host);

// Moves the answer generation on, so a running ask stops delivering events. Never fails.
void answer_cancel(AppState& state);

// A folder dialog's answer as a path: a path stays as it is; a `file` URL with no host or
// the local host becomes its percent-decoded path; any other URL gives none.
std::optional<std::string> chosen_folder_path(std::string_view choice);

}  // namespace quorvane::app
