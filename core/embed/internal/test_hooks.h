// Test-only hooks of the embed module. Production code never sets them.
#pragma once

#include <chrono>
#include <functional>

namespace quorvane::embed::internal {

// Runs `hook` in every LocalEmbedder before each model run (batch), while the model slot is
// held; an empty function removes it. Lets a test hold a run open deterministically.
void test_set_batch_hook(std::function<void()> hook);

// Replaces the clock that LocalEmbedder's load back-off reads; an empty function restores the
// steady clock.
void test_set_clock(std::function<std::chrono::steady_clock::time_point()> clock);

}  // namespace quorvane::embed::internal
