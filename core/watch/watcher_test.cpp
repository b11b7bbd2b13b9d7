#include "core/watch/watcher.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::watch {
namespace {

// The programs print a watcher failure as "io error: " and the notifier's own text: an Io
// error passes unchanged, any other kind becomes Io with its text.
TEST(WatchError, IsAnIoErrorWithTheNotifierText) {
  struct Case {
    Error failure;
    std::string message;
    int code;
  };
  const Case cases[] = {
      {Error::io("couldn't watch /c: No such file or directory", ENOENT),
       "io error: couldn't watch /c: No such file or directory", ENOENT},
      {Error::invalid("the watched folder must be an absolute path: c"),
       "io error: the watched folder must be an absolute path: c", 0},
  };
  for (const auto& c : cases) {
    const Error e = watch_error(c.failure);
    EXPECT_EQ(e.kind(), ErrorKind::Io);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_EQ(e.code(), c.code);
  }
}

// Starting fails through watch_error, with nothing left running.
TEST(Watcher, StartFailureIsMapped) {
  auto relative = Watcher::start("relative/cortex", std::chrono::milliseconds(300), [](Batch) {});
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().message(),
            "io error: the watched folder must be an absolute path: relative/cortex");
  auto missing =
      Watcher::start("/nonexistent-quorvane-root", std::chrono::milliseconds(300), [](Batch) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::Io);
  EXPECT_EQ(missing.error().code(), ENOENT);
}

}  // namespace
}  // namespace quorvane::watch
