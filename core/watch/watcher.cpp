// The watcher handle and the mapping of the notifier's errors.
#include "core/watch/watcher.h"

#include <utility>

namespace quorvane::watch {

Error watch_error(const Error& failure) {
  if (failure.is(ErrorKind::Io)) return failure;
  return Error::io(failure.text(), failure.code());
}

Result<Watcher> Watcher::start(std::string_view root, std::chrono::milliseconds debounce,
                               Handler handler) {
  auto notifier = Notifier::start(root, debounce, std::move(handler));
  if (!notifier) return std::unexpected(watch_error(notifier.error()));
  return Watcher(std::move(*notifier));
}

}  // namespace quorvane::watch
