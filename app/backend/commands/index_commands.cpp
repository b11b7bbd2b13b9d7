// The index query commands: the search pane's query and pass-throughs to the facade.
#include "app/backend/commands/index_commands.h"

#include <string>

#include "app/backend/commands/desktop_user.h"
#include "core/embed/embedder.h"

namespace quorvane::app {

index::SearchQuery search_query(std::string_view text, std::optional<std::uint64_t> k) {
  index::SearchQuery query;
  query.text = std::string(text);
  query.folder = std::nullopt;
  query.limit = static_cast<std::size_t>(k.value_or(kDefaultSearchHits));
  query.min_relevance = 0.0;
  query.include_history = false;
  query.expand = false;
  return query;
}

Result<std::vector<index::SearchHit>> search(Quorvane& cortex, std::string_view text,
                                             std::optional<std::uint64_t> k) {
  return cortex.search(kDesktopUser, search_query(text, k));
}

Result<std::vector<index::TagCount>> tags(Quorvane& cortex) { return cortex.tags(kDesktopUser); }

Result<index::Graph> graph(Quorvane& cortex) { return cortex.graph_with_assets(kDesktopUser); }

Result<std::vector<index::NoteSummary>> facts_due(Quorvane& cortex) { return cortex.facts_due(); }

void to_json(nlohmann::ordered_json& j, const IndexStatus& s) {
  j = nlohmann::ordered_json::object();
  j["indexing"] = s.indexing;
}

IndexStatus index_status(const Quorvane& cortex) { return IndexStatus{cortex.indexing()}; }

void to_json(nlohmann::ordered_json& j, const ModelDownload& d) {
  j = nlohmann::ordered_json::array({d.received, d.total});
  if (d.failure) j.push_back(*d.failure);
}

std::optional<ModelDownload> search_model_download(const embed::Embedder* embedder) {
  if (embedder == nullptr) return std::nullopt;
  // Before the cache is read: a load that ends meanwhile has its outcome recorded by then.
  const bool loading = embedder->loading();
  const auto progress = embed::model_download(embed::model_dir());
  if (!progress) return std::nullopt;
  if (loading) return ModelDownload{progress->first, progress->second, std::nullopt};
  // A model that nobody has needed yet is no download: nothing to show until one starts.
  auto failure = embedder->load_failure();
  if (!failure) return std::nullopt;
  return ModelDownload{progress->first, progress->second, std::move(failure)};
}

}  // namespace quorvane::app
