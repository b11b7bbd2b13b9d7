// SearchResults: what Quorvane::search_related returns, the ranked hits and the related
// vocabulary terms that some of those hits were found through. Plain values; any thread.
#pragma once

#include <vector>

#include "core/index/search_types.h"
#include "core/index/semantic.h"

namespace quorvane {

struct SearchResults {
  // Best first, at most the query's clamped limit.
  std::vector<index::SearchHit> hits;
  // The related terms that appear in some hit's related_terms, in their ranked order.
  std::vector<index::RelatedTerm> related_terms;
};

}  // namespace quorvane
