// The records of a search: the request (SearchQuery), one result (SearchHit) and the parts of
// its score (ScoreBreakdown). The keyword search fills them on its own; the fused search
// combines keyword, related-term and semantic hits of the same shape. Plain values; any
// thread may use them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/folder/folder.h"

namespace quorvane::index {

// One search request, built by the caller.
struct SearchQuery {
  // The question as typed.
  std::string text;
  // Only notes whose path lies below this folder.
  std::optional<std::string> folder;
  // The most hits to return; the search counts 0 as 1 and caps it at 100.
  std::size_t limit = 20;
  // Hits whose relevance is below this are dropped.
  double min_relevance = 0.0;
  // Also search notes whose stored status is "retired", "superseded" or "deprecated".
  bool include_history = false;
  // Also search by related vocabulary terms.
  bool expand = false;
};

struct ScoreBreakdown {
  // The negated bm25 of the best keyword match (higher is better); 0 when there is none.
  double keyword = 0.0;
  // The question-to-chunk similarity; 0 when there is none.
  double semantic = 0.0;
  // The factor of the note's effective status (status_boost).
  double boost = 1.0;

  friend bool operator==(const ScoreBreakdown&, const ScoreBreakdown&) = default;
};

struct SearchHit {
  std::string note_id;
  std::string path;
  std::string title;
  Folder folder = Folder::User;
  // The effective status; none when the note has none.
  std::optional<std::string> status;
  std::string heading_path;
  // Keyword hits: the full-text snippet, matched words between U+0002 and U+0003, cut text
  // shown as "…". Semantic hits: a plain excerpt.
  std::string snippet;
  double score = 0.0;
  // 0 to 1, relative to the best hit of the same list.
  double relevance = 0.0;
  ScoreBreakdown breakdown;
  // The related vocabulary terms through which the note was found.
  std::vector<std::string> related_terms;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// JSON forms with the keys in the order both programs write them. `status` is null when
// absent; `related_terms` is left out when empty; `folder` is its word.
void to_json(nlohmann::ordered_json& j, const ScoreBreakdown& b);
void to_json(nlohmann::ordered_json& j, const SearchHit& h);

}  // namespace quorvane::index
