// AppState: the desktop program's application state, registered once by the setup step and
// never replaced; every command and the run-event handler reach the open cortex, the
// settings, the terminals, the dictation service and the answer generation through it.
// Also here: OpenCortex, the one open cortex with its watcher, and opening a folder as one.
//
// Threads: `m` may be called from any thread. The open cortex sits behind a read-write lock
// that `m` holds only to copy the facade handle and `replace` only to swap the value; no
// code holds it together with any other lock of the state. Switches are serialised by
// `switch_mutex`, which no command takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/backend/desk/host.h"
#include "app/backend/dictation/dictation.h"
#include "app/backend/error/app_error.h"
#include "app/backend/settings/store.h"
#include "app/backend/terminal/terminals.h"
#include "core/facade/quorvane.h"
#include "core/watch/watcher.h"

namespace quorvane::embed {
class Embedder;
}

namespace quorvane::app {

// The open cortex. C++ destroys members in reverse order: the facade handle goes first, then
// the watcher stops (its handler holds a share of the facade until then). The facade itself
// lives on while a command, an ask or the watcher's thread still holds a handle; its last
// handle may drop on the watcher's thread.
struct OpenCortex {
  std::optional<watch::Watcher> watcher;  // absent when it failed to start
  std::shared_ptr<Quorvane> facade;
};

class AppState {
 public:
  AppState(OpenCortex current, std::shared_ptr<embed::Embedder> embedder,
           std::unique_ptr<settings::Store> store, std::unique_ptr<terminal::Terminals> terminals,
           std::unique_ptr<dictation::Dictation> dictation);
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // A new handle of the open cortex's facade, taken under the read lock. Work on the copy
  // without holding anything: a switch that completes meanwhile does not affect it. Null
  // only after release_cortex.
  std::shared_ptr<Quorvane> m() const;

  // Puts `next` in place of the open cortex under the write lock; the old one is released
  // while the lock is held (its facade handle, then its watcher, which stops).
  void replace(OpenCortex next);

  // Releases the open cortex at exit: the watcher stops and, when no one else holds the
  // facade, the facade closes and its embedding thread ends. Commands must not run after it.
  void release_cortex();

  settings::Store& settings_store() const { return *store_; }
  terminal::Terminals& terminals() const { return *terminals_; }
  dictation::Dictation& dictation() const { return *dictation_; }
  // A new handle of the program's embedder, or null when embeddings are off.
  std::shared_ptr<embed::Embedder> embedder() const { return embedder_; }

  // Moved on by every switch of cortex, `answer_cancel` and the start of every ask; an ask
  // delivers its events only while the counter still holds the value it took.
  std::atomic<std::uint64_t>& answer_generation() { return answer_generation_; }

  // Held by a switch from the open of the new cortex until it is recorded in the settings,
  // so overlapping switches cannot swap in one order and record in the other.
  std::mutex& switch_mutex() { return switch_mutex_; }

  // Tasks of the command table still running; the exit event leaves the cortex alone while
  // any runs.
  std::atomic<int>& running_tasks() { return running_tasks_; }

 private:
  mutable std::shared_mutex current_mutex_;
  OpenCortex current_;  // GUARDED_BY(current_mutex_)
  const std::shared_ptr<embed::Embedder> embedder_;
  const std::unique_ptr<settings::Store> store_;
  const std::unique_ptr<terminal::Terminals> terminals_;
  const std::unique_ptr<dictation::Dictation> dictation_;
  std::atomic<std::uint64_t> answer_generation_ = 0;
  std::mutex switch_mutex_;
  std::atomic<int> running_tasks_ = 0;
};

// The event that tells the page when the index starts or stops catching up with the notes,
// with the payload {"indexing": true or false} (Quorvane::on_indexing).
inline constexpr std::string_view kIndexingEvent = "indexing-changed";

// Opens `folder` as the cortex (creating it and its layout when missing, rescanning it),
// starts its embedding thread and its watcher. The watcher sends `cortex-changed` with each
// non-empty batch of changed cortex-relative paths through `host`, which must outlive it; the
// facade sends kIndexingEvent through it.
// A watcher that cannot start is reported on standard error ("quorvane: file watcher
// unavailable: ...") and the cortex opens without one. Fails with the core error's message
// as the outermost message. Blocks for the whole scan.
[[nodiscard]] AppResult<OpenCortex> open_cortex(desk::Host& host,
                                                const std::filesystem::path& folder,
                                                std::shared_ptr<embed::Embedder> embedder);

// The folder to open when the settings name none: `QUORVANE_CORTEX` literally (even empty or
// relative) when set, else "Quorvane" in the home folder, else the relative "Quorvane".
// Never fails.
std::filesystem::path default_cortex();

}  // namespace quorvane::app
