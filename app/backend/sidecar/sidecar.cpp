// Placing the memory server.
#include "app/backend/sidecar/sidecar.h"

namespace quorvane::app::sidecar {

void install(const std::filesystem::path& bin_dir) { (void)bin_dir; }

}  // namespace quorvane::app::sidecar
