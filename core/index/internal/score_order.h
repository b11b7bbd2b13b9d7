// The order of ranked hit lists: score, highest first, under the IEEE total order of doubles
// (so a NaN score cannot break the sort), with equal scores keeping their order. Shared by the
// semantic, related-term and fused lists. Pure; any thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "core/index/search_types.h"

namespace quorvane::index::internal {

// An integer whose order is the IEEE total order of d.
inline std::int64_t total_order_key(double d) {
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits < 0 ? bits ^ INT64_MAX : bits;
}

inline void sort_by_score(std::vector<SearchHit>& hits) {
  std::stable_sort(hits.begin(), hits.end(), [](const SearchHit& a, const SearchHit& b) {
    return total_order_key(a.score) > total_order_key(b.score);
  });
}

}  // namespace quorvane::index::internal
