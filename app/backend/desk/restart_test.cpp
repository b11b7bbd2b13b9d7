#include "app/backend/desk/restart.h"

#include <gtest/gtest.h>

namespace quorvane::desk {
namespace {

// An updated AppImage restarts from its file, never from the old image's mount.
TEST(RestartProgram, AppImageFileWinsOverTheMountedProgram) {
  const std::string mounted = "/tmp/.mount_QuorvaXYZ/usr/bin/quorvane-app";
  EXPECT_EQ(restart_program("/home/u/Apps/Quorvane.AppImage", mounted),
            "/home/u/Apps/Quorvane.AppImage");
  EXPECT_EQ(restart_program(std::nullopt, "/usr/bin/quorvane-app"), "/usr/bin/quorvane-app");
  EXPECT_EQ(restart_program("", "/usr/bin/quorvane-app"), "/usr/bin/quorvane-app");
}

}  // namespace
}  // namespace quorvane::desk
