// The application state and the opening of a cortex.
#include "app/backend/state/app_state.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/backend/desk/user_dirs.h"
#include "core/embed/embedder.h"

namespace quorvane::app {

// Holds the open cortex behind a lock and builds one from a folder. open_cortex opens the facade,
// hooks up its indexing events, starts embedding and then tries to watch for changes. The result
// is kept in AppState, where m hands out shares of the facade and replace swaps the whole value.
AppState::AppState(OpenCortex current, std::shared_ptr<embed::Embedder> embedder,
                   std::unique_ptr<settings::Store> store,
                   std::unique_ptr<terminal::Terminals> terminals,
                   std::unique_ptr<dictation::Dictation> dictation)
    : current_(std::move(current)),
      embedder_(std::move(embedder)),
      store_(std::move(store)),
      terminals_(std::move(terminals)),
      dictation_(std::move(dictation)) {}

std::shared_ptr<Quorvane> AppState::m() const {
  // The returned handle is copied before this lock is released, so a concurrent replace cannot
  // change the pointer in the middle of the copy.
  std::shared_lock lock(current_mutex_);
  return current_.facade;
}

void AppState::replace(OpenCortex next) {
  std::unique_lock lock(current_mutex_);
  current_ = std::move(next);
}

void AppState::release_cortex() { replace(OpenCortex{}); }

AppResult<OpenCortex> open_cortex(desk::Host& host, const std::filesystem::path& folder,
                                  std::shared_ptr<embed::Embedder> embedder) {
  // A failed open returns before any callback, embedding thread or watcher has been set up.
  auto opened = Quorvane::open_with(folder, std::move(embedder));
  if (!opened) return std::unexpected(AppError::from(opened.error()));
  std::shared_ptr<Quorvane> facade = std::move(*opened);
  desk::Host* events = &host;
  // Before the embedding thread starts, so its first pass is told too.
  facade->on_indexing([events](bool indexing) {
    events->emit(kIndexingEvent, nlohmann::json{{"indexing", indexing}});
  });
  Quorvane::start_embedding(facade);

  auto watcher = Quorvane::watch(facade, [events](std::vector<std::string> paths) {
    // emit only queues the event for the main thread, so the watcher never waits on it.
    if (!paths.empty()) events->emit("cortex-changed", nlohmann::json(std::move(paths)));
  });
  OpenCortex open;
  open.facade = std::move(facade);
  if (watcher) {
    open.watcher.emplace(std::move(*watcher));
  } else {
    // A missing watcher is not fatal: open.watcher stays empty and the facade is still returned.
    std::fprintf(stderr, "quorvane: file watcher unavailable: %s\n",
                 watcher.error().message().c_str());
    std::fflush(stderr);
  }
  return open;
}

std::filesystem::path default_cortex() {
  // Only an unset variable falls through to the home folder; one set to "" gives an empty path.
  if (const char* set = std::getenv("QUORVANE_CORTEX"); set != nullptr) {
    return std::filesystem::path(set);
  }
  if (auto home = desk::home_dir(desk::system_environment())) return *home / "Quorvane";
  return std::filesystem::path("Quorvane");
}

}  // namespace quorvane::app
