// Watcher: the running debounced watcher of one cortex, as the programs hold it. It owns the
// change notifier (its event loop and debouncer threads); while it exists both run, and the
// handler it was started with (which holds a share of the facade, see Quorvane::watch) stays
// alive. Dropping it stops both threads and then releases the handler.
//
// Threads: a Watcher is a plain move-only handle for one owner. Drop it on any thread except
// from inside its own handler (or a callback the handler runs): that thread cannot wait for
// itself, so the notifier then only detaches it, and the drop returns before the handler
// call in progress has ended. Holds no lock of its own while stopping, so it never blocks a
// handler that takes the caller's locks, other than by waiting for it to return.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "core/error/error.h"
#include "core/watch/notifier.h"

namespace quorvane::watch {

// A failure of the notifier as the programs report it: an Io error whose text is the
// notifier's own message text, so it displays as "io error: " and that text. Io errors pass
// through unchanged (errno kept); the notifier's few other errors (a relative root, for
// example) become Io with their text.
Error watch_error(const Error& failure);

class Watcher {
 public:
  // Starts the notifier on `root` (absolute, canonical) with the given debounce and handler.
  // Every failure is returned through watch_error; nothing is left running then. Blocks while
  // the notifier walks the tree.
  [[nodiscard]] static Result<Watcher> start(std::string_view root,
                                             std::chrono::milliseconds debounce, Handler handler);

  Watcher(Watcher&&) noexcept = default;
  // Stops the watcher being replaced first.
  Watcher& operator=(Watcher&&) noexcept = default;
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;
  // Stops both threads and releases the handler; when it returns, the handler is not running
  // and is never called again (unless dropped from inside the handler, see above). Blocks for
  // a handler call in progress, which may include index work. A moved-from Watcher has
  // nothing to stop.
  ~Watcher() = default;

 private:
  explicit Watcher(std::unique_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}

  std::unique_ptr<Notifier> notifier_;
};

}  // namespace quorvane::watch
