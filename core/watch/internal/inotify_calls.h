// The one seam between the notifier and inotify_add_watch. Tests route the call through a
// stand-in to make it fail the way a full watch table does, which cannot be caused for real
// without changing a system-wide limit. Any thread.
#pragma once

#include <cstdint>

namespace quorvane::watch::internal {

using AddWatchFn = int (*)(int fd, const char* path, std::uint32_t mask);

// inotify_add_watch, or the stand-in a test installed; sets errno as the real call does.
int add_watch(int fd, const char* path, std::uint32_t mask);

// Test-only: routes add_watch through `fn`; nullptr restores the real call.
void test_set_add_watch(AddWatchFn fn);

}  // namespace quorvane::watch::internal
