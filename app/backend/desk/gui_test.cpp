// The framework's application on the test page, run for real under Xvfb and openbox (see
// scripts/gui-session.sh): policy, worker, storage, navigation, lifecycle and window `main`.
#include <signal.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/backend/desk/testing/gui.h"

namespace quorvane::desk {
namespace {

using namespace testing;

// The probe with a private home folder; its data folder is kept across runs of one test.
class ProbeTest : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", (home_.path() / "home").string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.path() / "config").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"ASAN_OPTIONS", "detect_leaks=0"}};
  }
  std::unique_ptr<Child> start(std::vector<std::string> args,
                               std::vector<std::pair<std::string, std::string>> extra = {}) {
    args.insert(args.begin(), QUORVANE_DESK_PROBE);
    auto vars = env();
    vars.insert(vars.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(std::move(args), std::move(vars));
  }

  TempDir home_;
};

// The page runs under the policy: its inline script is refused (a violation fires and its
// effect is absent), a same-origin module worker from /assets/ answers, a copy action reaches
// the clipboard, and what the page keeps in localStorage in one run is there in the next.
TEST_F(ProbeTest, PageRunsUnderThePolicyAndKeepsItsStorage) {
  for (const char* expected_stored : {"", "kept"}) {
    auto probe = start({"page"});
    ASSERT_EQ(probe->finish(), 0) << probe->err;
    auto record_line = probe->out.substr(probe->out.find('{'));
    auto record = nlohmann::json::parse(record_line.substr(0, record_line.find('\n')));
    EXPECT_EQ(record["inline"], false);
    EXPECT_EQ(record["violations"], nlohmann::json::array({"script-src-elem"}));
    EXPECT_EQ(record["worker"], 42);
    EXPECT_EQ(record["copied"], true);
    EXPECT_NE(probe->out.find("\nclipboard: copied by the page\n"), std::string::npos);
    if (*expected_stored == '\0') {
      EXPECT_TRUE(record["stored"].is_null());
    } else {
      EXPECT_EQ(record["stored"], expected_stored);
    }
  }
  EXPECT_TRUE(std::filesystem::exists(home_.path() / "data/com.quorvane.app/webview"));
}

// Leaving the app origin is refused, by navigation or by a clicked link to a new window: web
// and mail addresses go to the system opener, any other address (a dropped file) nowhere.
TEST_F(ProbeTest, NavigationAwayIsRefused) {
  auto bin = home_.path() / "bin";
  auto record = home_.path() / "opened.txt";
  std::filesystem::create_directories(bin);
  {
    std::ofstream opener(bin / "xdg-open");
    opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  std::string path = bin.string() + ":" + std::getenv("PATH");

  struct Case {
    std::string how, url;
    bool opened;
  };
  const Case cases[] = {
      {"nav", "http://127.0.0.1:47813/notes?q=1", true},
      {"nav", "mailto:ana@example.com", true},
      {"nav", "file:///etc/hostname", false},
      {"open", "https://example.com/a", true},
      {"open", "data:text/html,<p>x</p>", false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(record);
    auto probe = start({c.how, c.url}, {{"PATH", path}});
    if (c.how == "open") {
      // A user's click: new windows without one are refused by the web view already.
      ASSERT_TRUE(probe->wait_for_output("armed\n")) << probe->err;
      auto id = find_window(probe->pid(), "Quorvane");
      ASSERT_TRUE(id);
      ASSERT_TRUE(
          run_tool({"/usr/bin/xdotool", "mousemove", "--window", *id, "640", "400", "click", "1"}));
    }
    ASSERT_EQ(probe->finish(), 0) << probe->err;
    EXPECT_NE(probe->out.find("at quorvane://localhost/index.html\n"), std::string::npos)
        << c.url << ": " << probe->out;
    std::ifstream in(record);
    std::string opened((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(opened, c.opened ? c.url + "\n" : "") << c.url;
  }
}

// SIGTERM and SIGINT end the loop as closing the window does: the exit event once, status 0.
TEST_F(ProbeTest, SignalsEndTheProgramAfterTheExitEvent) {
  for (int sig : {SIGTERM, SIGINT}) {
    auto probe = start({"wait"});
    ASSERT_TRUE(probe->wait_for_output("ready\n")) << probe->err;
    probe->signal(sig);
    EXPECT_EQ(probe->finish(), 0) << sig << probe->err;
    EXPECT_EQ(probe->out, "ready\nexit\n") << sig;
  }
}

// Until the page paints, the window shows #0a0a0a; page requests that arrive while the setup
// hook still runs wait for it, then the page paints.
TEST_F(ProbeTest, WindowIsDarkUntilThePageAfterSetupPaints) {
  auto probe = start({"slow-setup"});
  ASSERT_TRUE(probe->wait_for_output("setup\n")) << probe->err;
  auto id = find_window(probe->pid(), "Quorvane");
  ASSERT_TRUE(id);
  auto shot = artifact_dir() / "probe-before-setup.png";
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(screenshot(*id, shot));
  EXPECT_EQ(pixel_colour(shot, 1200, 700), "0A0A0A");
  EXPECT_EQ(pixel_colour(shot, 60, 60), "0A0A0A");
  EXPECT_EQ(probe->out, "setup\n");

  ASSERT_TRUE(probe->wait_for_output("ready\n")) << probe->err;
  auto painted = artifact_dir() / "probe-page.png";
  std::optional<std::string> colour;
  for (int attempt = 0; attempt < 40 && colour != "1F6F8B"; ++attempt) {
    std::this_thread::sleep_for(250ms);
    if (screenshot(*id, painted)) colour = pixel_colour(painted, 1200, 700);
  }
  EXPECT_EQ(colour, "1F6F8B");
  probe->signal(SIGTERM);
  EXPECT_EQ(probe->finish(), 0);
}

// The page follows the desktop's light or dark setting, also when it changes while the
// program runs.
TEST_F(ProbeTest, PageFollowsTheDesktopColourScheme) {
  Child portal({QUORVANE_FAKE_PORTAL}, {});
  ASSERT_TRUE(portal.wait_for_output("owned\n")) << portal.err;
  auto probe = start({"theme"});
  ASSERT_TRUE(probe->wait_for_output("dark\n")) << probe->err;
  portal.signal(SIGUSR1);
  EXPECT_EQ(probe->finish(), 0) << probe->err;
  EXPECT_EQ(probe->out, "ready\ndark\nlight\nexit\n");
}

TEST_F(ProbeTest, FailingSetupHookEndsWithStatusOne) {
  auto probe = start({"fail-setup", "no cortex here"});
  EXPECT_EQ(probe->finish(), 1);
  EXPECT_NE(probe->err.find("Failed to setup app: error encountered during setup hook: "
                            "no cortex here\n"),
            std::string::npos)
      << probe->err;
  EXPECT_EQ(probe->out, "");
}

// A restart request ends the loop (with its exit event) and runs the program again.
TEST_F(ProbeTest, RestartRunsTheProgramAgain) {
  auto probe = start({"restart"});
  EXPECT_EQ(probe->finish(), 0) << probe->err;
  EXPECT_EQ(probe->out, "ready\nexit\nready\nrestarted\nexit\n");
}

// Inside an AppImage the restart runs the AppImage file that APPIMAGE names (an update has
// replaced it), not the program inside the old mounted image.
TEST_F(ProbeTest, RestartRunsTheAppImageFile) {
  const auto appimage = home_.path() / "Quorvane.AppImage";
  {
    std::ofstream script(appimage);
    script << "#!/bin/sh\nprintf 'appimage\\n'\nexec '" << QUORVANE_DESK_PROBE << "' \"$@\"\n";
  }
  std::filesystem::permissions(appimage, std::filesystem::perms(0755));
  auto probe = start({"restart"}, {{"APPIMAGE", appimage.string()}});
  EXPECT_EQ(probe->finish(), 0) << probe->err;
  EXPECT_EQ(probe->out, "ready\nexit\nappimage\nready\nrestarted\nexit\n");
}

// Window `main`: 1280 by 820, no smaller than 720 by 480, no frame, and resizable by
// dragging its edge although it has no frame.
TEST_F(ProbeTest, WindowMainHasItsSizeAndNoFrame) {
  auto probe = start({"wait"});
  ASSERT_TRUE(probe->wait_for_output("ready\n")) << probe->err;
  auto id = find_window(probe->pid(), "Quorvane");
  ASSERT_TRUE(id);
  auto geometry = window_geometry(*id);
  ASSERT_TRUE(geometry);
  EXPECT_EQ(geometry->width, 1280);
  EXPECT_EQ(geometry->height, 820);
  EXPECT_NE(window_property(*id, "WM_NORMAL_HINTS").find("minimum size: 720 by 480"),
            std::string::npos);
  // Motif hints: decorations flag set, no decorations; openbox draws no frame around it.
  EXPECT_NE(window_property(*id, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos)
      << window_property(*id, "_MOTIF_WM_HINTS");
  EXPECT_NE(window_property(*id, "_NET_FRAME_EXTENTS").find("= 0, 0, 0, 0"), std::string::npos)
      << window_property(*id, "_NET_FRAME_EXTENTS");
  EXPECT_NE(window_property(*id, "_NET_WM_ICON").find("Icon (32 x 32)"), std::string::npos);

  // Dragging the right edge 100 pixels outwards widens the window.
  int edge_x = geometry->width - 2;
  int mid_y = geometry->height / 2;
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool",
                        "mousemove",
                        "--window",
                        *id,
                        std::to_string(edge_x),
                        std::to_string(mid_y),
                        "sleep",
                        "0.3",
                        "mousedown",
                        "1",
                        "sleep",
                        "0.3",
                        "mousemove_relative",
                        "--",
                        "50",
                        "0",
                        "sleep",
                        "0.2",
                        "mousemove_relative",
                        "--",
                        "50",
                        "0",
                        "sleep",
                        "0.3",
                        "mouseup",
                        "1",
                        "sleep",
                        "0.5"}));
  auto wider = window_geometry(*id);
  ASSERT_TRUE(wider);
  EXPECT_GT(wider->width, 1280 + 50);
  EXPECT_EQ(wider->height, 820);

  // The window manager keeps the minimum size.
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "windowsize", *id, "300", "200", "sleep", "0.5"}));
  auto smallest = window_geometry(*id);
  ASSERT_TRUE(smallest);
  EXPECT_EQ(smallest->width, 720);
  EXPECT_EQ(smallest->height, 480);

  probe->signal(SIGTERM);
  EXPECT_EQ(probe->finish(), 0);
}

}  // namespace
}  // namespace quorvane::desk
