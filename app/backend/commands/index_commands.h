// The bodies of the index query commands: search, tags, graph and facts_due, which read the
// open cortex's index as the person at the desktop, and search_model_download, which reports
// how far the embedding model has arrived in the per-user model cache. The caller holds the
// facade handle for the first four. Any thread; the first four block on the index mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/embed/embedder.h"
#include "core/facade/quorvane.h"

namespace quorvane::app {

// The number of hits the search pane asks for when the page names none.
inline constexpr std::uint64_t kDefaultSearchHits = 20;

// The query of the search pane: `text` as sent, the whole cortex, `k` hits (20 when absent;
// the search clamps it to 1..100), no relevance floor, no history, no related-term expansion.
index::SearchQuery search_query(std::string_view text, std::optional<std::uint64_t> k);

// The ranked hits of search_query(text, k), best first. Sqlite on an index failure.
[[nodiscard]] Result<std::vector<index::SearchHit>> search(Quorvane& cortex, std::string_view text,
                                                           std::optional<std::uint64_t> k);

// Every tag with its number of notes, most used first, then by tag.
[[nodiscard]] Result<std::vector<index::TagCount>> tags(Quorvane& cortex);

// The note graph with a node for every existing attachment that notes refer to.
[[nodiscard]] Result<index::Graph> graph(Quorvane& cortex);

// The facts whose review date has passed, by path.
[[nodiscard]] Result<std::vector<index::NoteSummary>> facts_due(Quorvane& cortex);

// Whether the open cortex's index is catching up with its notes (Quorvane::indexing); the
// page asks once and then follows the event kIndexingEvent.
struct IndexStatus {
  bool indexing = false;
};
// {"indexing": bool}.
void to_json(nlohmann::ordered_json& j, const IndexStatus& s);
IndexStatus index_status(const Quorvane& cortex);

// How far the model download has come, and why it stopped when it failed.
struct ModelDownload {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  // The last failed load's error while the model is not loaded; a failure is no progress.
  std::optional<std::string> failure;

  friend bool operator==(const ModelDownload&, const ModelDownload&) = default;
};

// Sent as [received, total], or [received, total, failure] after a failed download.
void to_json(nlohmann::ordered_json& j, const ModelDownload& d);

// None when the program runs without an embedder, when the model cache holds a complete
// model, or when no load of the model runs and none failed (the model is not needed yet);
// otherwise the bytes already downloaded and the expected total, with the last load failure
// when no load runs. Reads only the file system and the embedder's state: never waits for the
// model, never fails.
std::optional<ModelDownload> search_model_download(const embed::Embedder* embedder);

}  // namespace quorvane::app
