// The two ranked lists of a search that need vectors, and the records around them: the
// semantic list (chunks whose stored vector lies close to the question's vector) and the
// related-term list (notes found by vocabulary terms whose vectors lie close to those of the
// question's terms). Index::related_terms chooses those terms; Index::search_expanded
// (fusion.cpp) builds the lists and fuses them with the keyword list.
//
// The vectors of the question and of its terms are computed by the caller before it takes
// the index lock; everything here runs on the index's connection under that lock.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/index/search_types.h"

namespace quorvane::index {

class Index;

// A vocabulary term chosen for a question, with the highest similarity between its vector
// and the vector of a query term that chose it (at least kRelatedTermThreshold). In memory
// only.
struct RelatedTerm {
  std::string term;
  double score = 0.0;

  friend bool operator==(const RelatedTerm&, const RelatedTerm&) = default;
};

// One term of a question (from terms::query_terms) with the vector the embedder gave for it.
struct QueryTermVector {
  std::string term;
  std::vector<float> vector;
};

// The least similarity (compared in 32-bit floats) at which a vocabulary term is related.
inline constexpr float kRelatedTermThreshold = 0.82f;
// The most related terms a question gets.
inline constexpr std::size_t kMaxRelatedTerms = 8;
// Characters of the plain excerpt that is a semantic hit's snippet.
inline constexpr std::size_t kSemanticSnippetChars = 200;

// Fusion: a hit at 0-based position r of a list of weight w adds w / (kRankOffset + r + 1).
inline constexpr double kRankOffset = 60.0;
inline constexpr double kKeywordWeight = 1.0;
inline constexpr double kRelatedWeight = 0.7;
inline constexpr double kSemanticWeight = 1.0;

// The semantic list: the pool_size chunks (among the notes the query may see) whose vectors
// are most similar to the question's, one hit per note, best first. score = status factor ×
// similarity; relevance = factor × (similarity − mean) ÷ (max − mean) over all allowed chunks,
// clamped to 0..1 (1 when the spread is negligible), where the mean is the question's dot
// product with the exact mean of those chunks' vectors (VectorSum). Empty when no vector is
// stored, the dimensions differ or no note is allowed. A chunk deleted meanwhile is skipped;
// another database failure is a Sqlite error.
//
// The scan reads the compact copy of the vectors (vector_cache.h) and then the stored floats
// of the chunks that may rank among the best, so the similarities are those of the floats.
[[nodiscard]] Result<std::vector<SearchHit>> semantic_hits(Index& index, const SearchQuery& query,
                                                           std::span<const float> question,
                                                           std::size_t pool_size);

// The same list computed from every stored float vector of the allowed chunks, read from the
// database (no cache): the measure semantic_hits is checked against. Slow on large cortexes.
[[nodiscard]] Result<std::vector<SearchHit>> semantic_hits_by_float_scan(
    Index& index, const SearchQuery& query, std::span<const float> question,
    std::size_t pool_size);

// The related-term list: each term searched as a quoted keyword phrase, scores and
// relevances scaled by the term's score, merged per note (the better hit wins, every term
// that found the note is listed in related_terms), best first. Empty without terms.
[[nodiscard]] Result<std::vector<SearchHit>> related_hits(Index& index, const SearchQuery& query,
                                                          std::span<const RelatedTerm> related,
                                                          std::size_t pool_size);

}  // namespace quorvane::index
