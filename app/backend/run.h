// The desktop program's start-up: `run` assembles the application with the desktop framework
// and runs its event loop; `setup` makes the application state once the loop is ready;
// `on_run_event` handles the loop's run events. All three run on the main thread.
#pragma once

#include <expected>
#include <string>

#include "app/backend/desk/app.h"
#include "app/backend/desk/asset_table.h"
#include "app/backend/desk/host.h"

namespace quorvane::app {

// Builds the application around `assets` and runs it; never returns. A failure to build it
// ends the program with status 101 after a line on standard error.
[[noreturn]] void run(const desk::AssetTable& (*assets)(), int argc, char** argv);

// The setup step: resolves the data and config folders, loads the settings, opens the saved
// cortex (or, when there is none or it fails to open, the default one), records it in the
// settings and registers the AppState. Fails with the message the framework reports when a
// folder cannot be resolved or the default cortex cannot be opened. Writes the program's own
// diagnostics to standard error.
[[nodiscard]] std::expected<void, std::string> setup(desk::Host& host);

// On the exit event: closes the terminals and, unless a task still runs, releases the open
// cortex (its watcher stops, its index closes, its embedding thread ends). Other events:
// nothing. Nothing either when setup never completed.
void on_run_event(desk::Host& host, desk::RunEvent event);

}  // namespace quorvane::app
