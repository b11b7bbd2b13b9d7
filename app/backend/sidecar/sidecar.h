// Placing the memory server: the desktop program keeps a versioned copy of quorvane-mcp in
// its data folder so that agents registered with it keep a stable path across updates.
// Called once by the setup step on the main thread.
#pragma once

#include <filesystem>

namespace quorvane::app::sidecar {

// Places the memory server into `bin_dir` when one stands beside the executable. Reports its
// own problems on standard error and never fails toward the caller. FIXME: placement is not
// built yet, so this returns at once.
void install(const std::filesystem::path& bin_dir);

}  // namespace quorvane::app::sidecar
