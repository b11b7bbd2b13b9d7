// The pending queue of an embedding pass: every chunk that lacks a vector, as its id and its
// token count only (never its text), in the order the pass embeds them. Private to the facade,
// and read by the benchmark that measures the pass over a whole corpus.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane::internal {

// Chunks per fetch and per model call of the pass; terms per model call.
inline constexpr std::size_t kEmbedBatch = 64;

struct QueuedChunk {
  std::int64_t chunk_id = 0;
  std::uint32_t tokens = 0;  // model positions the chunk fills, from Embedder::token_counts

  friend bool operator==(const QueuedChunk&, const QueuedChunk&) = default;
};

}  // namespace quorvane::internal
