// The desktop program's fixed application description: identity, window `main`, the content
// security policy and the framework commands the page may call. Nothing here changes at run
// time; every value is constant data, readable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvane::desk {

inline constexpr std::string_view kProductName = "Quorvane";
inline constexpr std::string_view kVersion = "0.3.1";
// Names the per-user data and config folders and the keyring service.
inline constexpr std::string_view kIdentifier = "com.quorvane.app";

// Sent with every HTML page; serving adds the `script-src` directive (see AssetServer).
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' asset: data: blob:; "
    "font-src 'self' data:";

// The page's origin and its entry document. The scheme is registered secure and CORS-enabled.
inline constexpr std::string_view kScheme = "quorvane";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "quorvane://localhost";
inline constexpr std::string_view kEntryUrl = "quorvane://localhost/index.html";
// Paths under this prefix belong to the command bridge, never to the assets.
inline constexpr std::string_view kIpcPrefix = "/__ipc/";

struct Rgba {
  std::uint8_t red, green, blue, alpha;
};

// Window `main`, the only window. Settings not listed keep the toolkit's defaults: visible,
// focusable, resizable, not maximised, not fullscreen, not always on top, not centred, no
// maximum size, placement left to the window manager, and no forced theme (the window
// follows the desktop's light or dark setting).
struct WindowConfig {
  std::string_view label;
  std::string_view url;
  std::string_view title;
  int width, height;
  int min_width, min_height;
  bool decorations;
  Rgba background;
  // Files dropped on the window reach the page as web drag-and-drop; the toolkit keeps none.
  bool drag_drop_enabled;
  bool zoom_hotkeys_enabled;
};

inline constexpr WindowConfig kMainWindow{
    .label = "main",
    .url = "index.html",
    .title = "Quorvane",
    .width = 1280,
    .height = 820,
    .min_width = 720,
    .min_height = 480,
    .decorations = false,
    .background = {10, 10, 10, 255},
    .drag_drop_enabled = false,
    .zoom_hotkeys_enabled = false,
};

// Width in pixels of the band along each edge of the undecorated window that starts a resize.
inline constexpr int kResizeBorderPx = 5;

// The self-update facility's section: the stable release manifest on the download host and
// the minisign public key (the base64 text of its key file) every package must be signed
// with, both build settings (QUORVANE_UPDATE_MANIFEST, QUORVANE_UPDATE_PUBKEY). Both are empty
// in a build that is not set up for updates (the default): it never checks for one.
// `windows_install_mode` keeps the section's shape; Linux has no use for it.
struct UpdaterSection {
  std::array<std::string_view, 1> endpoints;
  std::string_view pubkey;
  std::string_view windows_install_mode;
};
inline constexpr UpdaterSection kUpdater{
    .endpoints = {QUORVANE_UPDATE_MANIFEST},
    .pubkey = QUORVANE_UPDATE_PUBKEY,
    .windows_install_mode = "passive",
};
// True when the build names a release manifest and a public key.
inline constexpr bool kUpdatesConfigured = QUORVANE_UPDATES_CONFIGURED != 0;

// The framework commands window `main` may invoke, written "plugin:<module>|<command>",
// sorted. A framework command outside this list is refused before it runs. The program's own
// commands are not framework commands and are not limited by it.
inline constexpr std::size_t kAllowedCommandCount = 96;
extern const std::array<std::string_view, kAllowedCommandCount> kAllowedCommands;

// True when `name` ("plugin:window|minimize") is in kAllowedCommands. Exact, case-sensitive.
bool is_command_allowed(std::string_view name);

}  // namespace quorvane::desk
