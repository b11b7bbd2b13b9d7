#include "core/watch/internal/debounce_queue.h"

#include <cerrno>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::watch::internal {
namespace {

using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(1);
constexpr milliseconds kDebounce{300};

std::vector<std::string> paths_of(const std::vector<Batch>& batches) {
  std::vector<std::string> out;
  for (const auto& b : batches) {
    if (const auto* c = std::get_if<Changes>(&b))
      out.insert(out.end(), c->paths.begin(), c->paths.end());
  }
  return out;
}

// A path is due once it has been quiet for the debounce time; a path that keeps changing is
// held back, and each change restarts its wait.
TEST(DebounceQueue, HoldsBackPathsThatAreStillChanging) {
  DebounceQueue q(kDebounce);
  q.add_change("/r/a", t0);
  q.add_change("/r/b", t0);
  q.add_change("/r/a", t0 + milliseconds(200));
  EXPECT_TRUE(q.take_due(t0 + milliseconds(299)).empty());
  EXPECT_EQ(paths_of(q.take_due(t0 + milliseconds(300))), std::vector<std::string>{"/r/b"});
  EXPECT_TRUE(q.take_due(t0 + milliseconds(499)).empty());
  EXPECT_EQ(paths_of(q.take_due(t0 + milliseconds(500))), std::vector<std::string>{"/r/a"});
  EXPECT_TRUE(q.empty());
}

// Fifty changes to one file within 200 ms make one batch with the file once.
TEST(DebounceQueue, BurstOnOnePathIsOneBatch) {
  DebounceQueue q(kDebounce);
  for (int i = 0; i < 50; ++i) q.add_change("/r/a.md", t0 + milliseconds(i * 4));
  auto batches = q.take_due(t0 + milliseconds(196 + 300));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(std::get<Changes>(batches[0]).paths, std::vector<std::string>{"/r/a.md"});
}

// Paths due together come as one batch, each once, in the order first seen; a path seen
// again after its delivery starts a new place at the end.
TEST(DebounceQueue, DueTogetherIsOneBatchInFirstSeenOrder) {
  DebounceQueue q(kDebounce);
  q.add_change("/r/c", t0);
  q.add_change("/r/a", t0 + milliseconds(1));
  q.add_change("/r/c", t0 + milliseconds(2));
  q.add_change("/r/b", t0 + milliseconds(3));
  auto batches = q.take_due(t0 + milliseconds(400));
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(std::get<Changes>(batches[0]).paths,
            (std::vector<std::string>{"/r/c", "/r/a", "/r/b"}));

  q.add_change("/r/b", t0 + milliseconds(500));
  q.add_change("/r/c", t0 + milliseconds(500));
  EXPECT_EQ(paths_of(q.take_due(t0 + milliseconds(900))),
            (std::vector<std::string>{"/r/b", "/r/c"}));
}

// The next take waits for the earliest path plus a tenth of the debounce time, so that paths
// written a few milliseconds apart are not split into one batch each; failures are taken at
// once.
TEST(DebounceQueue, NextTakeGroupsAndFailuresAreImmediate) {
  DebounceQueue q(kDebounce);
  EXPECT_FALSE(q.next_take().has_value());
  q.add_change("/r/a", t0);
  q.add_change("/r/b", t0 + milliseconds(20));
  ASSERT_TRUE(q.next_take().has_value());
  EXPECT_EQ(*q.next_take(), t0 + milliseconds(330));
  EXPECT_EQ(paths_of(q.take_due(*q.next_take())), (std::vector<std::string>{"/r/a", "/r/b"}));

  q.add_failure(Error::io("boom", EIO));
  ASSERT_TRUE(q.next_take().has_value());
  EXPECT_LE(*q.next_take(), t0);
}

// Lost events are debounced like a path and delivered before the changes due with them,
// failures before both.
TEST(DebounceQueue, OverflowIsHeldBackAndOrderedBeforeChanges) {
  DebounceQueue q(kDebounce);
  q.add_change("/r/a", t0);
  q.add_overflow(t0);
  q.add_overflow(t0 + milliseconds(100));
  q.add_failure(Error::io("boom", EIO));
  auto early = q.take_due(t0 + milliseconds(300));
  ASSERT_EQ(early.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<Failure>(early[0]));
  EXPECT_TRUE(std::holds_alternative<Changes>(early[1]));
  auto late = q.take_due(t0 + milliseconds(400));
  ASSERT_EQ(late.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<Overflow>(late[0]));
  EXPECT_TRUE(q.empty());
}

// Failures with the same errno fold into one, so a full watch table reports once per batch
// rather than once per folder; other failures stay apart.
TEST(DebounceQueue, FailuresWithTheSameErrnoFold) {
  DebounceQueue q(kDebounce);
  q.add_failure(Error::io("couldn't watch /r/a: limit", ENOSPC));
  q.add_failure(Error::io("couldn't watch /r/b: limit", ENOSPC));
  q.add_failure(Error::io("couldn't watch /r/c: limit", ENOSPC));
  q.add_failure(Error::io("couldn't list /r/d: denied", EACCES));
  q.add_failure(Error::io("root gone"));
  q.add_failure(Error::io("root gone again"));
  auto batches = q.take_due(t0);
  ASSERT_EQ(batches.size(), 4u);
  const auto& first = std::get<Failure>(batches[0]).error;
  EXPECT_EQ(first.message(), "io error: couldn't watch /r/a: limit (and 2 more like it)");
  EXPECT_EQ(first.code(), ENOSPC);
  EXPECT_EQ(std::get<Failure>(batches[1]).error.code(), EACCES);
  EXPECT_EQ(std::get<Failure>(batches[2]).error.text(), "root gone");
  EXPECT_EQ(std::get<Failure>(batches[3]).error.text(), "root gone again");
  EXPECT_TRUE(q.take_due(t0).empty());
}

}  // namespace
}  // namespace quorvane::watch::internal
