// The ranked search: the keyword, related-term and semantic lists, fused by weighted
// reciprocal rank.
//
// Reciprocal rank ignores the scales of the lists (bm25, similarities and scaled bm25 cannot
// be compared), so a note's fused score says only how high each list ranked it. When only the
// keyword list has anything, its own scores are kept: they carry more than ranks do.
#include <optional>
#include <string>
#include <unordered_map>

#include "core/index/index.h"
#include "core/index/internal/score_order.h"
#include "core/index/search.h"
#include "core/index/semantic.h"

namespace quorvane::index {
namespace {

enum class ListKind { Keyword, Related, Semantic };

// Adds one ranked list to the fused result. REQUIRES: lists are added keyword, related,
// semantic, in that order.
void fuse(std::vector<SearchHit>& result, std::unordered_map<std::string, std::size_t>& position,
          std::vector<SearchHit> list, ListKind kind, double weight) {
  for (std::size_t r = 0; r < list.size(); ++r) {
    SearchHit& hit = list[r];
    const double contribution = weight / (kRankOffset + static_cast<double>(r) + 1.0);
    auto [it, inserted] = position.try_emplace(hit.note_id, result.size());
    if (inserted) {
      hit.score = contribution;
      result.push_back(std::move(hit));
      continue;
    }
    // Texts, status and boost stay those of the list that found the note first.
    SearchHit& fused = result[it->second];
    fused.score += contribution;
    fused.relevance = std::max(fused.relevance, hit.relevance);
    if (kind == ListKind::Related) {
      fused.breakdown.keyword = std::max(fused.breakdown.keyword, hit.breakdown.keyword);
      fused.related_terms = std::move(hit.related_terms);
    } else if (kind == ListKind::Semantic) {
      fused.breakdown.semantic = hit.breakdown.semantic;
    }
  }
}

void keep_relevant(std::vector<SearchHit>& hits, double min_relevance) {
  std::erase_if(hits, [&](const SearchHit& h) { return h.relevance < min_relevance; });
}

}  // namespace

Result<std::vector<SearchHit>> Index::keyword_list(const SearchQuery& query) {
  const auto text = fts_query(query.text);
  if (!text) return std::vector<SearchHit>{};
  return fts_hits(*this, query, *text, kPoolFactor * clamp_limit(query.limit));
}

Result<std::vector<SearchHit>> Index::search_expanded(
    const SearchQuery& query, std::optional<std::span<const float>> question,
    std::span<const RelatedTerm> related) {
  // The lists read one snapshot, and the read lock is taken once instead of per statement.
  std::optional<Transaction> reading;
  if (!db_.in_transaction()) {
    reading.emplace(QV_TRY(Transaction::begin(db_, TransactionMode::Deferred)));
  }
  std::vector<SearchHit> keyword = QV_TRY(keyword_list(query));
  auto result = search_expanded_with(query, std::move(keyword), question, related);
  if (!result) return result;
  if (reading) QV_TRY(reading->commit());
  return result;
}

Result<std::vector<SearchHit>> Index::search_expanded_with(
    const SearchQuery& query, std::vector<SearchHit> keyword,
    std::optional<std::span<const float>> question, std::span<const RelatedTerm> related) {
  const std::size_t limit = clamp_limit(query.limit);
  const std::size_t pool = kPoolFactor * limit;
  std::optional<Transaction> reading;
  if (!db_.in_transaction() && (!related.empty() || question)) {
    reading.emplace(QV_TRY(Transaction::begin(db_, TransactionMode::Deferred)));
  }
  std::vector<SearchHit> by_terms;
  if (!related.empty()) by_terms = QV_TRY(related_hits(*this, query, related, pool));
  std::vector<SearchHit> semantic;
  if (question) semantic = QV_TRY(semantic_hits(*this, query, *question, pool));

  if (reading) QV_TRY(reading->commit());

  if (by_terms.empty() && semantic.empty()) {
    keep_relevant(keyword, query.min_relevance);
    if (keyword.size() > limit) keyword.resize(limit);
    return keyword;
  }

  std::vector<SearchHit> result;
  std::unordered_map<std::string, std::size_t> position;
  fuse(result, position, std::move(keyword), ListKind::Keyword, kKeywordWeight);
  fuse(result, position, std::move(by_terms), ListKind::Related, kRelatedWeight);
  fuse(result, position, std::move(semantic), ListKind::Semantic, kSemanticWeight);
  keep_relevant(result, query.min_relevance);
  internal::sort_by_score(result);
  if (result.size() > limit) result.resize(limit);
  return result;
}

}  // namespace quorvane::index
