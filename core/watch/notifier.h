// Notifier: the debounced file-system change notifier of one folder tree, over inotify. It
// watches a root folder recursively and hands the absolute paths that changed to a handler,
// in batches, once each path has been quiet for the debounce time.
//
// Threads: `start` and `stop` (or the destructor) are called by the one owner of the notifier,
// never concurrently with each other. While it runs, the notifier owns two threads: the event
// loop, which reads inotify, and the debouncer, which calls the handler, one batch at a time.
// The handler must not block for long (it delays later batches, not events: those keep
// queueing) and must not wait for a lock that the thread calling `stop` holds while it stops.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "core/error/error.h"

namespace quorvane::watch {

namespace internal {
struct NotifierState;
}

// Paths that changed: absolute, under the root as it was given to `start`, each listed once,
// in the order their first change was seen. A path may name a file or folder that no longer
// exists (deleted or renamed away), and a new or moved-in folder is listed together with
// everything found inside it. Nothing inside a hidden folder (see `start`) is ever listed;
// the hidden folder itself is, when it appears in, leaves or is renamed within a watched one.
struct Changes {
  std::vector<std::string> paths;
};

// The kernel dropped events because its queue was full: some changes were lost and no path
// list can name them. The receiver has to compare the whole tree with what it knows (a full
// rescan). Watching goes on; changes seen after the loss arrive as Changes as usual.
struct Overflow {};

// Something went wrong inside the notifier: a folder could not be watched (for example the
// system's watch limit is reached), the watched root was deleted or moved, or reading events
// failed. Always an `Io` error. Unless the text says that watching has ended, the notifier
// keeps going with what it can still watch.
struct Failure {
  Error error;
};

// One delivery. A variant rather than a path list with flags, so that a receiver written with
// std::visit over an overload set does not compile until it says what it does on an overflow
// and on a failure.
using Batch = std::variant<Changes, Overflow, Failure>;

// Called on the debouncer thread, once per batch. It must not throw: an exception escaping it
// ends the program, as any exception leaving a thread does.
using Handler = std::function<void(Batch)>;

class Notifier {
 public:
  // Watches `root` and every folder below it (symbolic links to folders are listed as entries
  // but never followed), except hidden folders, whose name begins with ".", and everything
  // inside them: a data folder such as .quorvane changes on every index write, and nobody
  // acts on what happens in there. The root itself is watched whatever its name. Then starts
  // both threads. `root` must be an absolute path of an
  // existing folder; the caller passes it in canonical form, since the delivered paths are
  // built from it textually (a trailing "/" is dropped). `debounce` is how long a path must
  // stay unchanged before it is delivered; zero delivers as soon as possible.
  //
  // Errors: `Invalid` for a relative root, a negative debounce or an empty handler; `Io` when
  // inotify cannot be set up or the root cannot be watched (missing, not a folder, no access,
  // watch limit). Folders below the root that cannot be watched do not fail the start: they
  // arrive as Failure batches. Blocks while it walks the tree.
  [[nodiscard]] static Result<std::unique_ptr<Notifier>> start(std::string_view root,
                                                               std::chrono::milliseconds debounce,
                                                               Handler handler);

  // Stops, as `stop` does.
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  Notifier(Notifier&&) = delete;
  Notifier& operator=(Notifier&&) = delete;

  // Stops both threads; changes not yet delivered are dropped. When it returns, the handler
  // is not running and will never be called again. Blocks until a handler call in progress on
  // another thread returns, so the caller must not hold a lock that the handler takes.
  //
  // Calling it from inside the handler (on the debouncer thread, for example because the
  // handler drops the last owner of the notifier) is allowed: the debouncer thread cannot wait
  // for itself, so it is detached instead, finishes the current handler call and then ends
  // without calling the handler again; the state it needs stays alive until then. Calling it
  // again is a no-op.
  void stop();

 private:
  explicit Notifier(std::shared_ptr<internal::NotifierState> state);

  // Shared with both threads, so that a detached debouncer can outlive this object. Empty
  // once stopped.
  std::shared_ptr<internal::NotifierState> state_;
  // Declared after what they use, so that they are gone before it.
  std::jthread event_loop_;
  std::jthread debouncer_;
};

}  // namespace quorvane::watch
