// Which program a restart runs. Pure; any thread may call it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvane::desk {

// The program a restart starts again: the AppImage file that `appimage` (the APPIMAGE
// variable its runtime sets) names when it is set and not empty, else `executable` (the
// running program's own file). An AppImage's own file is inside its mounted image, which an
// update has just replaced on disk: running it again would start the old version, or fail
// once the mount is gone.
std::string restart_program(const std::optional<std::string>& appimage, std::string executable);

}  // namespace quorvane::desk
