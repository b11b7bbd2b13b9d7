// Test-only observation points of the embedding pass and thread. Not part of the facade's
// interface; production code never sets them. Set them only while no embedding thread runs.
#pragma once

#include <atomic>
#include <cstddef>

namespace quorvane::internal {

// Called after each fetch of chunks to embed with the number of chunks fetched.
extern std::atomic<void (*)(std::size_t fetched)> test_on_embed_fetch;
// Called on the embedding thread after each pass it ran and after it let go of the facade,
// with the number of wake-ups that the pass answered.
extern std::atomic<void (*)(std::size_t wakeups)> test_on_embed_pass;
// Called on the embedding thread as its last step.
extern std::atomic<void (*)()> test_on_embed_thread_exit;

}  // namespace quorvane::internal
