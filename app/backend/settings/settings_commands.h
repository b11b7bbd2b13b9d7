// The bodies of the commands that change settings and reply the new view: `save_settings`,
// `save_user_name` and `save_anthropic_key`. The dispatcher reads their arguments and rejects
// a failed call with the error's outermost message. Any thread may call them; the store
// serialises the changes.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/backend/error/app_error.h"
#include "app/backend/settings/settings.h"
#include "app/backend/settings/settings_view.h"
#include "app/backend/settings/store.h"

namespace quorvane::app {

// Replaces the nine general settings: each text trimmed of Unicode white space, a value that
// is absent, null or blank afterwards unsetting its key; `answer_provider` as given. The
// cortexes, the key and the user name stay.
void apply_general(settings::Settings& settings, const settings::General& general);

// Each changes the store and replies the view built afresh with `cortex_root`, or returns the
// store's error.
[[nodiscard]] AppResult<SettingsView> save_settings(settings::Store& store,
                                                    const std::filesystem::path& cortex_root,
                                                    const settings::General& general);
// The trimmed name; a blank name unsets `user_name`.
[[nodiscard]] AppResult<SettingsView> save_user_name(settings::Store& store,
                                                     const std::filesystem::path& cortex_root,
                                                     std::string_view name);
// The trimmed key; a blank key unsets it (and deletes the keyring entry).
[[nodiscard]] AppResult<SettingsView> save_anthropic_key(settings::Store& store,
                                                         const std::filesystem::path& cortex_root,
                                                         std::string_view key);

}  // namespace quorvane::app
