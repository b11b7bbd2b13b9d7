// Thread priority through the nice value. On Linux the nice value belongs to each thread, and
// setpriority with a thread id changes only that thread; new threads inherit their creator's.
#include "core/util/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::util {

int thread_nice() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  return errno == 0 ? nice : 0;
}

void set_background_priority() {
  if (thread_nice() >= kBackgroundNice) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kBackgroundNice);  // see header
}

}  // namespace quorvane::util
