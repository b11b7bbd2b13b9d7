/*
 * Chooses between two paths by value alone, without checking that either file exists.
 */
#include "app/backend/desk/restart.h"

namespace quorvane::desk {

std::string restart_program(const std::optional<std::string>& appimage, std::string executable) {
  if (appimage && !appimage->empty()) return *appimage;
  return executable;
}

}  // namespace quorvane::desk
