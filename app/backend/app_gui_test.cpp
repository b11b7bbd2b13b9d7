// quorvane-app with the real page, under Xvfb and openbox (scripts/gui-session.sh).
#include <signal.h>

#include <gtest/gtest.h>

#include "app/backend/desk/testing/gui.h"

namespace quorvane::desk {
namespace {

using namespace testing;

// The window opens at 1280 by 820 with a minimum of 720 by 480 and no frame, the page paints
// into it (the screenshot is kept in the build's artifacts folder), and SIGTERM ends it with
// status 0.
TEST(QuorvaneApp, OpensTheWindowWithThePaintedPage) {
  TempDir home;
  Child app({QUORVANE_APP_PROGRAM}, {{"HOME", (home.path() / "home").string()},
                                     {"XDG_DATA_HOME", (home.path() / "data").string()},
                                     {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                                     {"XDG_CACHE_HOME", (home.path() / "cache").string()},
                                     {"ASAN_OPTIONS", "detect_leaks=0"}});
  auto id = find_window(app.pid(), "Quorvane");
  ASSERT_TRUE(id) << app.err;
  auto geometry = window_geometry(*id);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 820);
  EXPECT_NE(window_property(*id, "WM_NORMAL_HINTS").find("minimum size: 720 by 480"),
            std::string::npos);
  EXPECT_NE(window_property(*id, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  EXPECT_NE(window_property(*id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos);

  // A blank window is one colour; the painted page has text and anti-aliased edges.
  auto shot = artifact_dir() / "quorvane-app.png";
  int colours = 0;
  for (int attempt = 0; attempt < 40 && colours < 64; ++attempt) {
    std::this_thread::sleep_for(500ms);
    colours = screenshot(*id, shot).value_or(0);
  }
  EXPECT_GE(colours, 64) << "see " << shot;

  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(), 0) << app.err;
}

}  // namespace
}  // namespace quorvane::desk
