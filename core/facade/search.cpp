// The facade's read-only views of the index: the note graph (with attachment nodes for the
// graph home), tag counts, passages and the keyword search.
#include "core/facade/quorvane.h"

#include "core/index/graph.h"
#include "core/index/index.h"
#include "core/index/search.h"

namespace quorvane {

Result<index::Graph> Quorvane::graph(const Caller& /*caller*/) {
  return with_index([](index::Index& idx) { return index::graph(idx); });
}

Result<index::Graph> Quorvane::graph_with_assets(const Caller& /*caller*/) {
  // The existence tests run under the index mutex too, so the graph and the attachments it
  // shows belong to one moment.
  return with_index([this](index::Index& idx) -> Result<index::Graph> {
    auto g = QV_TRY(index::graph(idx));
    QV_TRY(index::add_assets(idx, g, [this](std::string_view rel) { return cortex_.exists(rel); }));
    return g;
  });
}

Result<std::vector<index::TagCount>> Quorvane::tags(const Caller& /*caller*/) {
  return with_index([](index::Index& idx) { return index::tag_counts(idx); });
}

Result<std::optional<index::Passage>> Quorvane::passage(const Caller& /*caller*/,
                                                        std::string_view note_id,
                                                        std::string_view heading_path,
                                                        std::size_t limit_chars) {
  return with_index(
      [&](index::Index& idx) { return index::passage(idx, note_id, heading_path, limit_chars); });
}

Result<std::vector<index::SearchHit>> Quorvane::keyword_search(const Caller& /*caller*/,
                                                               const index::SearchQuery& query) {
  QV_TRY(index::check_question(query.text));
  wait_for_first_scan();
  if (auto keyword = keyword_list_on_reader(query)) {
    // What index::keyword_search does after its list.
    std::vector<index::SearchHit> hits = std::move(*keyword);
    std::erase_if(hits, [&](const index::SearchHit& h) { return h.relevance < query.min_relevance; });
    if (hits.size() > index::clamp_limit(query.limit)) hits.resize(index::clamp_limit(query.limit));
    return hits;
  }
  return with_index([&](index::Index& idx) { return index::keyword_search(idx, query); });
}

}  // namespace quorvane
