// The system calls with which prefs::save writes a store, gathered in one table so that tests
// can fail any one of them and check that the previous store survives. Programs never change
// the table; tests change it on one thread while nothing else saves.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace quorvane::app::prefs::internal {

struct SaveCalls {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*write)(int fd, const void* data, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*rename)(const char* from, const char* to);
};

// The calls in use; the POSIX ones unless a test replaced them.
SaveCalls& test_save_calls();
// The POSIX calls, for a test to restore or to wrap.
const SaveCalls& posix_save_calls();

}  // namespace quorvane::app::prefs::internal
