// The watcher's change handler, private to the facade: what one delivered batch of the
// notifier does to the index, and the test-only observation point of that work.
//
// Threads: handle_batch runs on the watcher's debouncer thread in production, one batch at a
// time; tests call it on their own thread. It takes facade locks only through reindex and
// rescan, and none while the callback runs.
#pragma once

#include <atomic>
#include <string_view>

#include "core/facade/quorvane.h"
#include "core/watch/notifier.h"

namespace quorvane::internal {

// Handles one batch: index work first, then the callback with the listed cortex-relative
// paths. Changes: each path outside the cortex, equal to its root, or with a component that
// begins with "." is skipped; a name ending in ".md" is re-indexed (listed unless that
// fails); an attachment under assets/ is listed; a folder, or a path whose metadata cannot be
// read (gone), is listed and causes one rescan for the whole batch, run after the other paths
// were handled; other files are skipped. Overflow: one rescan, then the callback with an empty
// list. Failure: nothing at all. Never fails: index errors are dropped per path.
void handle_batch(Quorvane& facade, const Quorvane::ChangeCallback& callback, watch::Batch batch);

// The kinds of index work the handler starts.
enum class WatchWork { Reindex, Rescan };

// Test-only: called before each re-index (with its path) and each rescan (with "") the
// handler starts. Set it only while no handler runs, or accept that one in progress may see
// either value.
extern std::atomic<void (*)(WatchWork work, std::string_view rel_path)> test_on_watch_work;

}  // namespace quorvane::internal
