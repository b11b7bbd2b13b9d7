// The engine's search step, shared by the agent loop's search tool and the answer without
// tools. Runs on the thread of the ask; the search takes the facade's index mutex.
#pragma once

#include <string_view>
#include <vector>

#include "core/facade/quorvane.h"
#include "core/index/search_types.h"

namespace quorvane::ask {

// The most hits the search step keeps, and how many it asks the index for.
inline constexpr std::size_t kSearchKept = 8;
inline constexpr std::size_t kSearchLimit = 24;

// Searches the notes for text (related-term expansion on, history off, no folder, at most 24
// hits at or above min_relevance) and keeps the first eight hits with distinct note ids,
// best first. A failed search is no hits. Never fails.
std::vector<index::SearchHit> search(Quorvane& q, const Caller& caller, std::string_view text,
                                     double min_relevance);

}  // namespace quorvane::ask
