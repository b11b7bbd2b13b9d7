// JSON forms of the search records.
#include "core/index/search_types.h"

#include <nlohmann/json.hpp>

namespace quorvane::index {

void to_json(nlohmann::ordered_json& j, const ScoreBreakdown& b) {
  // Replacing j with a fresh object drops whatever it held; ordered_json keeps insertion order, so
  // reordering these assignments reorders the keys in the output.
  j = nlohmann::ordered_json::object();
  j["keyword"] = b.keyword;
  j["semantic"] = b.semantic;
  j["boost"] = b.boost;
}

void to_json(nlohmann::ordered_json& j, const SearchHit& h) {
  j = nlohmann::ordered_json::object();
  j["note_id"] = h.note_id;
  j["path"] = h.path;
  j["title"] = h.title;
  j["folder"] = folder_text(h.folder);
  // Both arms are built as JSON values so the conditional has one type and can yield either a
  // string or null.
  j["status"] = h.status ? nlohmann::ordered_json(*h.status) : nlohmann::ordered_json(nullptr);
  j["heading_path"] = h.heading_path;
  j["snippet"] = h.snippet;
  j["score"] = h.score;
  j["relevance"] = h.relevance;
  // Nested through the ScoreBreakdown overload above, which the library finds by
  // argument-dependent lookup.
  j["breakdown"] = h.breakdown;
  if (!h.related_terms.empty()) j["related_terms"] = h.related_terms;
}

}  // namespace quorvane::index
