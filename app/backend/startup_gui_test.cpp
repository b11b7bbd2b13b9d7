// quorvane-app's start-up on real cortexes: the default cortex in a fresh home, saved cortexes
// that cannot be used, and an empty QUORVANE_CORTEX; under Xvfb and openbox
// (scripts/gui-session.sh), each case in a session of its own.
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/backend/desk/testing/gui.h"
#include "core/embed/test_support.h"

namespace quorvane::desk {
namespace {

using namespace testing;
namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool thread_named(pid_t pid, std::string_view name) {
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string comm = read_text(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) return true;
  }
  return false;
}

class Startup : public ::testing::Test {
 protected:
  Startup() {
    fs::create_directories(home());
    ::unsetenv("QUORVANE_CORTEX");
  }
  fs::path home() const { return dir_.path() / "home"; }
  fs::path config_dir() const { return dir_.path() / "config" / "com.quorvane.app"; }
  fs::path settings_file() const { return config_dir() / "settings.json"; }

  std::vector<std::pair<std::string, std::string>> env() const {
    return {{"HOME", home().string()},
            {"XDG_DATA_HOME", (dir_.path() / "data").string()},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_CACHE_HOME", (dir_.path() / "cache").string()},
            {"QUORVANE_MODEL_DIR", (dir_.path() / "models").string()}};
  }
  nlohmann::json saved() const { return nlohmann::json::parse(read_text(settings_file())); }
  void save(const std::string& cortex) const {
    fs::create_directories(config_dir());
    std::ofstream(settings_file()) << nlohmann::json{{"cortex", cortex}}.dump();
  }
  // Waits until the settings file names `cortex` as current and only recent cortex (setup
  // has recorded it).
  bool recorded(const std::string& cortex) const {
    for (int i = 0; i < 300; ++i) {
      std::error_code ec;
      if (fs::exists(settings_file(), ec)) {
        auto s = nlohmann::json::parse(read_text(settings_file()), nullptr, false);
        if (!s.is_discarded() && s.value("cortex", "") == cortex &&
            s.value("recent_cortexes", nlohmann::json::array()) == nlohmann::json::array({cortex}))
          return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  TempDir dir_;
};

// A fresh home without settings: ~/Quorvane is made with its layout and recorded as current
// and first recent cortex; nothing is written to standard error; with an embedder the
// embedding thread runs; SIGTERM ends the program with status 0 after releasing the cortex.
// The window shows the
// page on the loaded cortex (screenshot kept in the artifacts).
TEST_F(Startup, FreshHomeOpensTheDefaultCortex) {
  embed::testing::install_model(dir_.path() / "models");
  Child app({QUORVANE_APP_PROGRAM}, env());
  auto id = find_window(app.pid(), "Quorvane");
  ASSERT_TRUE(id) << app.err;
  const fs::path cortex = home() / "Quorvane";
  ASSERT_TRUE(recorded(cortex.string())) << app.err;
  for (const char* sub : {"memory", "decisions", "facts", "assets", ".quorvane"})
    EXPECT_TRUE(fs::is_directory(cortex / sub)) << sub;
  EXPECT_EQ(saved()["recent_cortexes"], nlohmann::json::array({cortex.string()}));
  // The memory server built beside the program is placed in the data folder, and runs there.
  const fs::path placed = dir_.path() / "data" / "com.quorvane.app" / "bin" / "quorvane-mcp-0.3.1";
  EXPECT_EQ(fs::path(QUORVANE_APP_PROGRAM).parent_path(),
            fs::path(QUORVANE_MCP_PROGRAM).parent_path());
  ASSERT_TRUE(fs::is_regular_file(placed));
  EXPECT_EQ(fs::file_size(placed), fs::file_size(QUORVANE_MCP_PROGRAM));
  Child version({placed.string(), "--version"}, {});
  EXPECT_EQ(version.finish(), 0) << version.err;
  EXPECT_EQ(version.out, "quorvane-mcp 0.3.1\n");
  bool embedding = false;
  for (int i = 0; i < 100 && !embedding; ++i) {
    embedding = thread_named(app.pid(), "quorvane-embed");
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(embedding);

  // The page paints text and anti-aliased edges once it has loaded.
  auto shot = artifact_dir() / "quorvane-app-startup.png";
  int colours = 0;
  for (int attempt = 0; attempt < 40 && colours < 64; ++attempt) {
    std::this_thread::sleep_for(500ms);
    colours = screenshot(*id, shot).value_or(0);
  }
  EXPECT_GE(colours, 64) << "see " << shot;
  std::this_thread::sleep_for(3s);  // the page's first commands have been answered
  (void)screenshot(*id, shot);

  EXPECT_TRUE(fs::exists(cortex / ".quorvane" / "index.sqlite-wal"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(), 0) << app.err;
  EXPECT_EQ(app.err, "");
  // The cortex was released at exit: the index's last connection closed, which folds the
  // write-ahead log back into the database and removes it.
  EXPECT_FALSE(fs::exists(cortex / ".quorvane" / "index.sqlite-wal"));
}

// A saved cortex that is a regular file is reported once; the default cortex opens and is
// recorded instead.
TEST_F(Startup, SavedCortexThatIsAFileFallsBackToTheDefault) {
  fs::path file = dir_.path() / "not-a-folder";
  std::ofstream(file) << "x";
  save(file.string());
  Child app({QUORVANE_APP_PROGRAM}, env());
  const fs::path cortex = home() / "Quorvane";
  ASSERT_TRUE(recorded(cortex.string())) << app.err;
  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(), 0) << app.err;
  EXPECT_TRUE(app.err.starts_with("quorvane: couldn't open the cortex from Settings: ")) << app.err;
  EXPECT_EQ(std::count(app.err.begin(), app.err.end(), '\n'), 1) << app.err;
  EXPECT_EQ(saved()["recent_cortexes"][0], cortex.string());
}

// A saved folder that was removed is made again, empty, and stays the cortex.
TEST_F(Startup, SavedFolderThatWasRemovedIsMadeAgain) {
  fs::path gone = dir_.path() / "gone";
  save(gone.string());
  Child app({QUORVANE_APP_PROGRAM}, env());
  ASSERT_TRUE(recorded(gone.string())) << app.err;
  EXPECT_TRUE(fs::is_directory(gone / ".quorvane"));
  EXPECT_FALSE(fs::exists(home() / "Quorvane"));
  app.signal(SIGTERM);
  EXPECT_EQ(app.finish(), 0) << app.err;
  EXPECT_EQ(app.err, "");
}

// QUORVANE_CORTEX set but empty, nothing saved: setup fails with the framework's report and
// status 1, and nothing is made in the working folder.
TEST_F(Startup, EmptyCortexVariableEndsSetup) {
  fs::path work = dir_.path() / "work";
  fs::create_directories(work);
  fs::path before = fs::current_path();
  fs::current_path(work);
  auto vars = env();
  vars.emplace_back("QUORVANE_CORTEX", "");
  Child app({QUORVANE_APP_PROGRAM}, vars);
  fs::current_path(before);
  EXPECT_EQ(app.finish(), 1) << app.err;
  EXPECT_TRUE(app.err.starts_with("Failed to setup app: error encountered during setup hook: "))
      << app.err;
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_FALSE(fs::exists(home() / "Quorvane"));
}

// Without a display the program says so in one line and how to start it, instead of failing
// inside the toolkit: status 1 when no display is named, the framework's status when the named
// one cannot be opened.
TEST_F(Startup, NoDisplayEndsWithOneClearLine) {
  struct Case {
    std::string display;
    int status;
    std::string start;
  };
  for (const Case& c :
       {Case{"", 1, "quorvane-app needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set"},
        Case{":1999", 101, "error while running Quorvane: can't open the display \":1999\""}}) {
    auto vars = env();
    vars.emplace_back("DISPLAY", c.display);
    vars.emplace_back("WAYLAND_DISPLAY", "");
    Child app({QUORVANE_APP_PROGRAM}, vars);
    EXPECT_EQ(app.finish(), c.status) << app.err;
    EXPECT_TRUE(app.err.starts_with(c.start)) << app.err;
    EXPECT_NE(app.err.find("xvfb-run"), std::string::npos) << app.err;
    EXPECT_EQ(std::count(app.err.begin(), app.err.end(), '\n'), 1) << app.err;
    EXPECT_FALSE(fs::exists(home() / "Quorvane"));
  }
}

}  // namespace
}  // namespace quorvane::desk
