// The notifier's seam over inotify_add_watch.
#include "core/watch/internal/inotify_calls.h"

#include <sys/inotify.h>

#include <atomic>

namespace quorvane::watch::internal {
namespace {

std::atomic<AddWatchFn> g_add_watch{nullptr};

}  // namespace

int add_watch(int fd, const char* path, std::uint32_t mask) {
  // Loaded once, so the null check and the call see the same pointer even if a test swaps it in
  // between.
  if (AddWatchFn fn = g_add_watch.load(std::memory_order_acquire)) return fn(fd, path, mask);
  return inotify_add_watch(fd, path, mask);
}

// Release pairs with the acquire load in add_watch: data set up before installing `fn` is visible
// inside it.
void test_set_add_watch(AddWatchFn fn) { g_add_watch.store(fn, std::memory_order_release); }

}  // namespace quorvane::watch::internal
