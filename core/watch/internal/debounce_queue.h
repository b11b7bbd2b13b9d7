// DebounceQueue: the changes the notifier has seen but not delivered yet, and the rule that
// decides when they are due. A plain value without locking or clock of its own: the notifier
// keeps it under its mutex and passes the time in, which lets tests drive it with made-up
// time points.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.h"
#include "core/watch/notifier.h"

namespace quorvane::watch::internal {

using Clock = std::chrono::steady_clock;

class DebounceQueue {
 public:
  // `debounce` is the quiet time a path needs before it is due; not negative.
  explicit DebounceQueue(Clock::duration debounce);

  // A change to `path` seen at `at`. A path already waiting keeps its place in the order and
  // has to be quiet for the whole debounce time again from `at`.
  void add_change(std::string_view path, Clock::time_point at);
  // Lost events seen at `at`. Held back like a path, so that the rescan it calls for runs
  // after a burst has settled rather than in the middle of it.
  void add_overflow(Clock::time_point at);
  // Failures are not debounced. A failure with the same errno as one still waiting is folded
  // into it (counted), so a full watch table reports once rather than once per folder.
  void add_failure(const Error& error);

  bool empty() const;

  // When the next batch should be taken: none when nothing waits, the current or a past time
  // point when a failure waits. For changes it is the moment the earliest one becomes due
  // plus a short grouping slack (a tenth of the debounce time), so that paths written
  // together are delivered together instead of one wake-up each; the slack only ever delays,
  // it never makes a path due early.
  std::optional<Clock::time_point> next_take() const;

  // Removes and returns what is due at `now`, in this order: the failures, the overflow, then
  // one Changes with every path quiet for at least the debounce time, in first-seen order.
  // Paths that are still changing stay. Returns nothing when nothing is due.
  std::vector<Batch> take_due(Clock::time_point now);

 private:
  struct Waiting {
    std::uint64_t first_seen;
    Clock::time_point last_change;
  };
  struct PendingFailure {
    Error error;
    std::uint64_t more;
  };

  Clock::duration debounce_;
  Clock::duration slack_;
  std::uint64_t next_seq_ = 0;
  std::unordered_map<std::string, Waiting> paths_;
  std::optional<Clock::time_point> overflow_last_;
  std::vector<PendingFailure> failures_;
};

}  // namespace quorvane::watch::internal
