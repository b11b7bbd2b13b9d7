// The page-side bridge: a script run at document start in the top frame of window `main`.
#pragma once

#include <string_view>

namespace quorvane::desk {

// Defines the frozen `window.__QUORVANE_BRIDGE__` on pages of the app origin (bridge.md).
extern const std::string_view kBridgeScript;

// The bridge's own command behind the page's `alert` and `confirm` (arguments `kind`, "alert"
// or "confirm", and `message`; the reply is true for OK). Names starting "__quorvane|" are
// the bridge's and never reach the program's command handler.
inline constexpr std::string_view kDialogCommand = "__quorvane|dialog";

}  // namespace quorvane::desk
