// Test hooks of the keyword search (search.cpp): the ways that choose the best chunks without
// ranking every match in one statement, each on its own, without the ranked statement they
// fall back to. For this module's tests only; under the index lock like every use of Index.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/index/search_types.h"

namespace quorvane::index {
class Index;
}  // namespace quorvane::index

namespace quorvane::index::internal {

// How many chunks the walk met and how many of them it ranked in full.
struct PrunedCounts {
  std::int64_t matches = 0;
  std::int64_t ranked = 0;
};

// fts_hits through that way alone; none when it could not vouch for its result and the
// search would have fallen back. Counts, when given, are filled from the walk.
[[nodiscard]] Result<std::optional<std::vector<SearchHit>>> test_pruned_fts_hits(
    Index& index, const SearchQuery& query, std::string_view fts_query, std::size_t pool_size,
    PrunedCounts* counts = nullptr);

// fts_hits through the word-by-word ranking of a query of several words alone (any number of
// words, where fts_hits takes that way from three when they match many chunks and from eight
// always); none when the query text is not of the form fts_query makes or that way could not
// vouch for its result. Counts, when given, get the chunks met and the (word, chunk) matches
// walked.
[[nodiscard]] Result<std::optional<std::vector<SearchHit>>> test_word_fts_hits(
    Index& index, const SearchQuery& query, std::string_view fts_query, std::size_t pool_size,
    PrunedCounts* counts = nullptr);

}  // namespace quorvane::index::internal
