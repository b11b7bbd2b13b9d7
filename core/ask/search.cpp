// The search step.
#include "core/ask/search.h"

#include <algorithm>
#include <string>

namespace quorvane::ask {

std::vector<index::SearchHit> search(Quorvane& q, const Caller& caller, std::string_view text,
                                     double min_relevance) {
  index::SearchQuery query;
  query.text = std::string(text);
  query.limit = kSearchLimit;
  query.min_relevance = min_relevance;
  query.include_history = false;
  query.expand = true;
  auto found = q.search_related(caller, query);
  if (!found) return {};  // the model is told nothing matched and may try other words

  std::vector<index::SearchHit> kept;
  for (auto& hit : found->hits) {
    if (kept.size() == kSearchKept) break;
    if (std::ranges::any_of(kept, [&](const auto& k) { return k.note_id == hit.note_id; }))
      continue;
    kept.push_back(std::move(hit));
  }
  return kept;
}

}  // namespace quorvane::ask
