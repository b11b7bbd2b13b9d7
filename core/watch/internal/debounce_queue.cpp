// The notifier's queue of changes waiting for their quiet time.
#include "core/watch/internal/debounce_queue.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

namespace quorvane::watch::internal {

DebounceQueue::DebounceQueue(Clock::duration debounce)
    : debounce_(debounce), slack_(debounce / 10) {}

// A repeated change only moves last_change, which restarts the quiet time; the path keeps its
// first sequence number and so its place in the batch.
void DebounceQueue::add_change(std::string_view path, Clock::time_point at) {
  auto [it, inserted] = paths_.try_emplace(std::string(path), Waiting{next_seq_, at});
  if (inserted) {
    ++next_seq_;
  } else {
    // Events read in one go carry one time stamp, and clocks never run back here, but a max
    // keeps a stray older stamp from shortening a wait.
    it->second.last_change = std::max(it->second.last_change, at);
  }
}

void DebounceQueue::add_overflow(Clock::time_point at) {
  overflow_last_ = overflow_last_ ? std::max(*overflow_last_, at) : at;
}

// Failures with the same non-zero code share an entry: three of them leave one with more = 2. Code
// 0 is never merged.
void DebounceQueue::add_failure(const Error& error) {
  if (error.code() != 0) {
    for (auto& f : failures_) {
      if (f.error.code() == error.code()) {
        ++f.more;
        return;
      }
    }
  }
  failures_.push_back({error, 0});
}

bool DebounceQueue::empty() const { return paths_.empty() && !overflow_last_ && failures_.empty(); }

std::optional<Clock::time_point> DebounceQueue::next_take() const {
  // Failures have no quiet time, so they are due at once.
  if (!failures_.empty()) return Clock::time_point::min();
  std::optional<Clock::time_point> earliest = overflow_last_;
  for (const auto& [path, w] : paths_) {
    if (!earliest || w.last_change < *earliest) earliest = w.last_change;
  }
  if (!earliest) return std::nullopt;
  // The slack lets close neighbours go together. With a debounce of 500 ms, changes at 0 and 40 ms
  // are due at 500 and 540, and the one wake-up at 550 takes both.
  return *earliest + debounce_ + slack_;
}

// Failures come first, then an overflow, then one batch of paths. Whatever hasn't been quiet for
// the debounce time stays queued.
std::vector<Batch> DebounceQueue::take_due(Clock::time_point now) {
  std::vector<Batch> out;
  for (auto& f : failures_) {
    if (f.more == 0) {
      out.emplace_back(Failure{std::move(f.error)});
    } else {
      out.emplace_back(Failure{Error::io(
          fmt::format("{} (and {} more like it)", f.error.text(), f.more), f.error.code())});
    }
  }
  failures_.clear();

  if (overflow_last_ && *overflow_last_ + debounce_ <= now) {
    out.emplace_back(Overflow{});
    overflow_last_.reset();
  }

  std::vector<std::pair<std::uint64_t, std::string>> due;
  for (auto it = paths_.begin(); it != paths_.end();) {
    if (it->second.last_change + debounce_ <= now) {
      // it++ steps on before the node leaves the container, and the extracted node lets the key be
      // moved out.
      auto node = paths_.extract(it++);
      due.emplace_back(node.mapped().first_seen, std::move(node.key()));
    } else {
      ++it;
    }
  }
  if (!due.empty()) {
    // Restores the order in which the paths first changed, whatever order the container gives.
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    Changes changes;
    changes.paths.reserve(due.size());
    for (auto& [seq, path] : due) changes.paths.push_back(std::move(path));
    out.emplace_back(std::move(changes));
  }
  return out;
}

}  // namespace quorvane::watch::internal
