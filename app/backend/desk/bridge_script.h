// The page-side bridge: a script run at document start in the top frame of window `main`.
#pragma once

#include <string_view>

namespace quorvane::desk {

// Defines the frozen `window.__QUORVANE_BRIDGE__` on pages of the app origin (bridge.md).
extern const std::string_view kBridgeScript;

// The script message handler behind the page's `alert` and `confirm`.
inline constexpr std::string_view kDialogHandler = "quorvaneDialog";

}  // namespace quorvane::desk
