// Start-up and the run events.
#include "app/backend/run.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app/backend/claude_code/claude_code.h"
#include "app/backend/commands/dispatcher.h"
#include "app/backend/commands/system_open.h"
#include "app/backend/desk/config.h"
#include "app/backend/dictation/dictation.h"
#include "app/backend/settings/store.h"
#include "app/backend/sidecar/sidecar.h"
#include "app/backend/state/app_state.h"
#include "app/backend/terminal/terminals.h"
#include "app/backend/update/updates.h"
#include "core/embed/embedder.h"

namespace quorvane::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

[[noreturn]] void fail(const std::string& line, int status) {
  print_line(line);
  std::fflush(stdout);
  std::_Exit(status);
}

struct ContextBuild {
  const desk::AssetTable& (*assets)();
  const desk::AssetTable* table = nullptr;
};

// Unpacks the embedded front end's table on a thread with a large stack: the table is big,
// and building it must not depend on how deep the main thread's stack already is.
const desk::AssetTable& build_context(const desk::AssetTable& (*assets)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackBytes);
  ContextBuild build{assets};
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* b = static_cast<ContextBuild*>(arg);
        b->table = &b->assets();
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) fail("unable to create thread with 8MiB stack: " + os_error_text(rc), 101);
  pthread_join(thread, nullptr);
  return *build.table;
}

}  // namespace

void run(const desk::AssetTable& (*assets)(), int argc, char** argv) {
  // A child that exits before reading what we write to it must fail that write, not end the
  // program; children get the default disposition back when they start.
  std::signal(SIGPIPE, SIG_IGN);
  // Without a display GTK can only fail to start; say so plainly before anything is built.
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (!(x11 && *x11) && !(wayland && *wayland)) {
    fail(
        "quorvane-app needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set: start it "
        "in a desktop session, or on a virtual display with `xvfb-run quorvane-app`",
        1);
  }
  desk::AppBuilder builder;
  // The page's native alert and confirm dialogs come with the framework's bridge script. The
  // self-update facility reads the configuration's updater section; the update state starts
  // with both slots empty.
  builder.manage(std::make_shared<update::Facility>(update::Facility::from_app()));
  builder.manage(std::make_shared<update::Updates>());
  builder.setup(setup);
  builder.command_handler(commands::Dispatcher::dispatch);
  // End-to-end tests drive the real window through WebDriver; only this switch allows it.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--automation") builder.automation(desk::Automation::Allowed);
  }
  const desk::AssetTable& table = build_context(assets);
  auto app = std::move(builder).build(table);
  if (!app) {
    fail(std::string("error while running ") + std::string(desk::kProductName) + ": " +
             app.error().text(),
         101);
  }
  (*app)->run(on_run_event, argc, argv);
}

std::expected<void, std::string> setup(desk::Host& host) {
  auto data_dir = host.app_data_dir();
  if (!data_dir) return std::unexpected(data_dir.error().message());
  sidecar::install(*data_dir / "bin");
  auto config_dir = host.app_config_dir();
  if (!config_dir) return std::unexpected(config_dir.error().message());
  std::unique_ptr<settings::Store> store = settings::Store::load(*config_dir);
  std::shared_ptr<embed::Embedder> embedder = embed::default_embedder().value_or(nullptr);

  std::optional<std::string> saved = store->get().cortex;
  std::optional<OpenCortex> current;
  if (saved) {
    auto opened = open_cortex(host, *saved, embedder);
    if (opened) {
      current = std::move(*opened);
    } else {
      print_line("quorvane: couldn't open the cortex from Settings: " + opened.error().outer());
    }
  }
  if (!current) {
    auto opened = open_cortex(host, default_cortex(), embedder);
    if (!opened) return std::unexpected(opened.error().outer());
    current = std::move(*opened);
  }
  if (auto recorded = store->opened(current->facade->cortex().root()); !recorded) {
    print_line("quorvane: couldn't save settings: " + recorded.error().outer());
  }
  auto terminals = std::make_unique<terminal::Terminals>();
  auto data_again = host.app_data_dir();
  if (!data_again) return std::unexpected(data_again.error().message());
  auto dictation = std::make_unique<dictation::Dictation>(*data_again / "models");
  auto state =
      std::make_shared<AppState>(std::move(*current), std::move(embedder), std::move(store),
                                 std::move(terminals), std::move(dictation));
  (void)host.state().manage(state);  // Setup runs once; nothing else registers an AppState.
  state->dictation().warm();
  return {};
}

void on_run_event(desk::Host& host, desk::RunEvent event) {
  if (event != desk::RunEvent::Exit) return;
  auto state = host.state().get<AppState>();
  if (!state) return;
  state->terminals().close_all();
  // An ask's worker is not waited for, so its Claude Code run would outlive us.
  claude_code::end_all_runs();
  // A task still running (a dialog, a switch) may hold the cortex; the framework then ends
  // the process without tearing anything down, so leave the cortex to it.
  if (state->running_tasks().load() == 0) state->release_cortex();
}

}  // namespace quorvane::app
