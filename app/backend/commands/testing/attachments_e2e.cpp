// attachments_e2e: the attachment, preference and model-download commands through the real
// command bridge.
// The program is the desktop program's own setup and dispatcher on a cortex in a temporary
// home, showing a small page of checks (testdata/attachments-dist) instead of the front end.
// Runs inside scripts/gui-session.sh; prints one line per failed check and a closing
// "N passed, M failed" line, and exits 0 only when every check passed.
#include <gtk/gtk.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/backend/commands/dispatcher.h"
#include "app/backend/desk/app.h"
#include "app/backend/run.h"
#include "app/backend/update/updates.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::testing {
const desk::AssetTable& attachment_assets();
}

namespace {

using namespace quorvane;

constexpr int kChecks = 8;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void finish(const nlohmann::json& results) {
  int passed = 0, failed = 0;
  for (const auto& result : results) {
    if (result.value("ok", false)) {
      ++passed;
    } else {
      ++failed;
      say("FAILED " + result.value("name", std::string("?")) + ": " +
          result.value("detail", std::string()));
    }
  }
  if (passed + failed < kChecks) {
    ++failed;
    say("FAILED not every check ran");
  }
  say(std::to_string(passed) + " passed, " + std::to_string(failed) + " failed");
  std::_Exit(failed == 0 ? 0 : 1);
}

void handle(desk::Host& host, desk::CommandCall call) {
  if (call.name == "finish") {
    const auto* args = std::get_if<nlohmann::json>(&call.payload);
    finish(args != nullptr ? args->value("results", nlohmann::json::array())
                           : nlohmann::json::array());
  }
  app::commands::Dispatcher::dispatch(host, std::move(call));
}

}  // namespace

int main(int argc, char** argv) {
  // Never removed: the program ends with _Exit, and the session's temporary folder goes with
  // the test run.
  static auto* home = new testing::TempDir("quorvane-attachments-e2e");
  ::setenv("HOME", (home->path() / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home->path() / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home->path() / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home->path() / "cache").c_str(), 1);
  ::setenv("QUORVANE_EMBEDDINGS", "off", 1);
  ::unsetenv("QUORVANE_CORTEX");

  desk::AppBuilder builder;
  builder.manage(std::make_shared<app::update::Updates>());
  builder.setup(app::setup);
  builder.command_handler(handle);
  auto built = std::move(builder).build(app::testing::attachment_assets());
  if (!built) {
    say("attachments_e2e: " + built.error().message());
    say("0 passed, 1 failed");
    return 1;
  }
  g_timeout_add_seconds(
      120,
      [](gpointer) -> gboolean {
        say("FAILED the checks did not finish in time");
        say("0 passed, 1 failed");
        std::_Exit(1);
      },
      nullptr);
  (*built)->run(app::on_run_event, argc, argv);
}
