// The facade's operations that skip the write rules (re-indexing one path, the move engine,
// renaming after a title, pruning the trash) and its writable Cortex, for the facade's own
// helpers (the watcher's change handler) and for tests. Programs never include this header:
// they reach only the ruled operations of quorvane.h. Threads: as the operations themselves.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/embed/embedder.h"
#include "core/facade/internal/embed_queue.h"
#include "core/facade/quorvane.h"
#include "core/index/index.h"
#include "core/index/vectors.h"

namespace quorvane::internal {

class FacadeInternals {
 public:
  [[nodiscard]] static Result<void> reindex(Quorvane& facade, std::string_view rel_path) {
    return facade.reindex(rel_path);
  }
  [[nodiscard]] static Result<Moved> relocate(Quorvane& facade, std::string_view old_path,
                                              std::string_view new_path,
                                              std::optional<std::string_view> old_title,
                                              std::optional<std::string_view> text_before) {
    return facade.relocate(old_path, new_path, old_title, text_before);
  }
  [[nodiscard]] static Result<Moved> follow_title(Quorvane& facade, std::string_view path,
                                                  std::string_view text,
                                                  std::optional<std::string_view> old_title,
                                                  std::optional<std::string_view> text_before) {
    return facade.follow_title(path, text, old_title, text_before);
  }
  static void prune_trash(const Quorvane& facade, std::string_view trash_path) {
    facade.prune_trash(trash_path);
  }
  static const Cortex& cortex(const Quorvane& facade) { return facade.cortex_; }
  // The embedding pass's pending queue, and a fetch of the chunks of one of its batches.
  [[nodiscard]] static Result<std::vector<QueuedChunk>> embedding_queue(Quorvane& facade) {
    return facade.embedding_queue();
  }
  // Whether an embedding pass would embed something now: a chunk lacks its vector, and the
  // model is not failing to load (such a pass ends at once).
  static bool embedding_due(Quorvane& facade) {
    if (!facade.embedder_ || facade.embedder_->load_failure()) return false;
    auto next = facade.with_index(
        [](index::Index& ix) { return ix.chunks_to_embed_after(1, std::nullopt); });
    return next && !next->empty();
  }
  [[nodiscard]] static Result<std::vector<index::ChunkToEmbed>> chunks_to_embed(
      Quorvane& facade, std::span<const std::int64_t> chunk_ids) {
    return facade.with_index([&](index::Index& ix) { return ix.chunks_to_embed(chunk_ids); });
  }
};

}  // namespace quorvane::internal
