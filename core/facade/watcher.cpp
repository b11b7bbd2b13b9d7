// Watching a cortex: attaching the notifier to the cortex root and the change handler that
// keeps the index in step with what other programs write.
//
// NOTES ON THE DESIGN OF THE WATCHER
//
// 1. The handler reaches the index only through reindex and rescan, which take and release
//    the index mutex themselves; it holds no facade lock of its own, and none while the
//    program's callback runs. The callback therefore sees the index already updated and may
//    call back into the facade.
// 2. Ownership runs one way: the program owns the Watcher, the Watcher owns the notifier, the
//    notifier owns the handler, and the handler holds a share of the facade. Nothing the
//    facade owns points back at the Watcher, so there is no cycle: dropping the Watcher joins
//    both notifier threads and then releases the handler's share, on the dropping thread.
// 3. A batch costs at most one rescan: folders and vanished paths only mark that one is due,
//    and it runs after the batch's other paths. A rescan compares the whole cortex anyway, so
//    a checkout that touches a hundred folders needs it once, not a hundred times.
// 4. Lost events (an overflowed kernel queue) are answered by a rescan rather than ignored:
//    no path list can name what was lost, and a rescan finds every change.
// 5. Hidden paths never cause index work. The notifier does not watch hidden folders at all,
//    and the handler skips any path with a hidden component, which covers hidden files in
//    watched folders, such as the temporary files of atomic writes.
#include "core/facade/internal/facade_internals.h"
#include "core/facade/internal/change_handler.h"
#include "core/facade/internal/indexing_work.h"

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/facade/quorvane.h"
#include "core/folder/folder.h"

namespace quorvane {
namespace internal {

std::atomic<void (*)(WatchWork, std::string_view)> test_on_watch_work{nullptr};

namespace {

// How long a path must stay unchanged before its batch is handled: long enough to fold an
// editor's save sequence or a folder copy into one batch, short enough to feel immediate.
constexpr std::chrono::milliseconds kDebounce{300};

void note_work(WatchWork work, std::string_view rel) {
  if (auto hook = test_on_watch_work.load()) hook(work, rel);
}

// Whether any non-empty "/"-separated component of rel begins with ".".
bool has_hidden_component(std::string_view rel) {
  while (!rel.empty()) {
    const auto slash = rel.find('/');
    const std::string_view component = rel.substr(0, slash);
    if (!component.empty() && component.front() == '.') return true;
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return false;
}

void rescan(Quorvane& facade) {
  note_work(WatchWork::Rescan, "");
  // The report is not shown to anyone, and a failed rescan is retried by the next change or
  // the next opening: the handler must never stop the watcher.
  (void)facade.rescan();
}

std::vector<std::string> handle_changes(Quorvane& facade, const std::vector<std::string>& paths) {
  const IndexingWork work(facade);
  std::vector<std::string> listed;
  bool rescan_due = false;
  for (const std::string& abs : paths) {
    std::optional<std::string> rel = facade.cortex().relative(abs);
    if (!rel || rel->empty()) continue;
    if (has_hidden_component(*rel)) continue;

    // Deliberately case-sensitive, unlike reindex: a ".MD" file is picked up by the next
    // rescan. Comes before the assets test, so a note under assets/ is re-indexed too.
    if (rel->ends_with(".md")) {
      note_work(WatchWork::Reindex, *rel);
      if (internal::FacadeInternals::reindex(facade, *rel)) listed.push_back(std::move(*rel));
      continue;
    }
    if (folder_of(*rel) == Folder::Assets) {
      listed.push_back(std::move(*rel));
      continue;
    }
    struct stat st {};
    if (::stat(abs.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
      // A folder changed, or the path is gone (it may have been a folder): only a rescan
      // knows which notes that affects.
      rescan_due = true;
      listed.push_back(std::move(*rel));
    }
    // Otherwise an existing file that is not a note, outside assets/: nothing to do.
  }
  if (rescan_due) rescan(facade);
  return listed;
}

}  // namespace

void handle_batch(Quorvane& facade, const Quorvane::ChangeCallback& callback, watch::Batch batch) {
  std::visit(
      [&](auto&& b) {
        using T = std::decay_t<decltype(b)>;
        if constexpr (std::is_same_v<T, watch::Changes>) {
          std::vector<std::string> listed = handle_changes(facade, b.paths);
          if (callback) callback(std::move(listed));
        } else if constexpr (std::is_same_v<T, watch::Overflow>) {
          rescan(facade);
          if (callback) callback({});
        } else {
          static_assert(std::is_same_v<T, watch::Failure>);
          // The notifier keeps going with what it can still watch; there is nobody to tell
          // here, and the program's own operations keep the index current meanwhile.
        }
      },
      std::move(batch));
}

}  // namespace internal

Result<watch::Watcher> Quorvane::watch(const std::shared_ptr<Quorvane>& facade,
                                       ChangeCallback callback) {
  if (!facade) return std::unexpected(Error::invalid("there is no open cortex to watch"));
  // The handler's own share keeps the facade alive while the watcher's threads run.
  auto handler = [facade, callback = std::move(callback)](watch::Batch batch) {
    internal::handle_batch(*facade, callback, std::move(batch));
  };
  return watch::Watcher::start(facade->cortex().root().string(), internal::kDebounce,
                               std::move(handler));
}

}  // namespace quorvane
