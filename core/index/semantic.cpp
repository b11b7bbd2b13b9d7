// The semantic list, the choice of related vocabulary terms and the related-term list.
//
// Similarities are 32-bit floats summed exactly as embed::dot sums them, and the thresholds
// are compared in float, so a term that sits on the 0.82 boundary is judged the same way
// wherever the comparison runs. Means, spreads and scores are then computed in double.
#include "core/index/semantic.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/internal/score_order.h"
#include "core/index/note_summary.h"
#include "core/index/search.h"
#include "core/index/vectors.h"
#include "core/terms/terms.h"

namespace quorvane::index {
namespace {

// Below this spread between the best and the mean similarity every hit counts as fully
// relevant: the similarities do not tell the chunks apart.
constexpr double kMinSpread = 0.000001;

// Order of similarities for the selection: NaN never ranks above a number.
float rank_key(float s) { return std::isnan(s) ? -std::numeric_limits<float>::infinity() : s; }

// The row ids of the notes the query may see.
Result<std::unordered_set<std::int64_t>> allowed_notes(Index& index, const SearchQuery& query) {
  const NoteFilter filter = note_filter(query);
  // Only a handful of distinct texts (with or without folder and history), so the cache
  // stays small.
  auto statement =
      QV_TRY(index.database().cached("SELECT n.rowid FROM notes n WHERE " + filter.condition));
  QV_TRY(statement.bind(1, std::nullopt));
  QV_TRY(statement.bind(2, std::nullopt));
  QV_TRY(statement.bind(3, filter.param));
  std::unordered_set<std::int64_t> allowed;
  while (QV_TRY(statement.step())) allowed.insert(statement.column_int64(0));
  return allowed;
}

// An FTS5 phrase of the term: inside double quotes a double quote is written twice, so a term
// can never end the phrase early and turn the rest into query syntax.
std::string fts_phrase(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Result<std::vector<SearchHit>> semantic_hits(Index& index, const SearchQuery& query,
                                             std::span<const float> question,
                                             std::size_t pool_size) {
  const std::shared_ptr<const Vectors> vectors = QV_TRY(index.chunk_vectors());
  if (vectors->size() == 0 || vectors->dimension != question.size()) return {};

  const auto allowed = QV_TRY(allowed_notes(index, query));
  if (allowed.empty()) return {};

  // Chunks of one note are neighbours in chunk-id order, so one set look-up serves a run.
  std::vector<std::uint32_t> rows;
  rows.reserve(vectors->size());
  std::int64_t run_note = 0;
  bool run_allowed = false;
  for (std::size_t i = 0; i < vectors->size(); ++i) {
    const std::int64_t note = vectors->note_rowids[i];
    if (i == 0 || note != run_note) {
      run_note = note;
      run_allowed = allowed.contains(note);
    }
    if (run_allowed) rows.push_back(static_cast<std::uint32_t>(i));
  }
  if (rows.empty()) return {};

  std::vector<float> similarity(rows.size());
  if (rows.size() == vectors->size()) {
    dot_rows(question, vectors->data.data(), rows.size(), similarity.data());
  } else {
    dot_rows(question, vectors->data.data(), rows, similarity.data());
  }

  double sum = 0.0;
  double max = -std::numeric_limits<double>::infinity();
  for (float s : similarity) {
    sum += static_cast<double>(s);
    if (!std::isnan(s)) max = std::max(max, static_cast<double>(s));
  }
  const double mean = sum / static_cast<double>(similarity.size());
  const double spread = max - mean;

  // The k best, best first; equal similarities by chunk order, so the choice is repeatable.
  const std::size_t k = std::min(similarity.size(), pool_size);
  std::vector<std::uint32_t> order(similarity.size());
  std::iota(order.begin(), order.end(), 0u);
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](std::uint32_t a, std::uint32_t b) {
                      const float ka = rank_key(similarity[a]);
                      const float kb = rank_key(similarity[b]);
                      return ka > kb || (ka == kb && a < b);
                    });
  order.resize(k);

  // Prepared per search: it runs at most pool-size times and then is not needed again.
  auto row = QV_TRY(index.database().prepare(
      "SELECT n.id, n.path, n.title, n.folder, " + std::string(kEffectiveStatus) +
      " AS status, c.heading_path, c.text\n"
      "FROM chunks c JOIN notes n ON n.id = c.note_id WHERE c.chunk_id = ?1"));
  std::vector<SearchHit> hits;
  hits.reserve(k);
  for (std::uint32_t at : order) {
    row.reset();
    QV_TRY(row.bind(1, vectors->chunk_ids[rows[at]]));
    // A chunk whose note was re-indexed since the cache was built is simply gone.
    if (!QV_TRY(row.step())) continue;
    SearchHit hit = QV_TRY(hit_from_row(row));
    const std::string_view chunk_text = QV_TRY(text(row, 6));
    hit.snippet = excerpt(chunk_text, kSemanticSnippetChars);
    const double s = static_cast<double>(similarity[at]);
    const double boost = status_boost(hit.status);
    hit.breakdown = ScoreBreakdown{.keyword = 0.0, .semantic = s, .boost = boost};
    hit.score = boost * s;
    hit.relevance = spread > kMinSpread ? std::clamp(boost * (s - mean) / spread, 0.0, 1.0) : 1.0;
    hits.push_back(std::move(hit));
  }
  return best_per_note(std::move(hits));
}

Result<std::vector<RelatedTerm>> Index::related_terms(
    std::span<const QueryTermVector> query_terms) {
  if (query_terms.empty()) return std::vector<RelatedTerm>{};
  const std::shared_ptr<const TermVectors> vocabulary = QV_TRY(term_vectors());
  const std::size_t dimension = vocabulary->dimension;
  if (dimension == 0) return std::vector<RelatedTerm>{};

  const auto single_words =
      std::count_if(query_terms.begin(), query_terms.end(),
                    [](const QueryTermVector& q) { return q.term.find(' ') == std::string::npos; });
  const std::size_t allowance = single_words < 2 ? 6 : 3;

  // Vocabulary index → best similarity so far.
  std::unordered_map<std::size_t, float> best;
  std::vector<float> similarity(vocabulary->size());
  std::vector<std::uint32_t> candidates;
  std::vector<std::size_t> picks;
  for (const QueryTermVector& query_term : query_terms) {
    if (query_term.vector.size() != dimension) continue;
    dot_rows(query_term.vector, vocabulary->data.data(), vocabulary->size(), similarity.data());

    candidates.clear();
    for (std::size_t i = 0; i < similarity.size(); ++i) {
      if (similarity[i] >= kRelatedTermThreshold)
        candidates.push_back(static_cast<std::uint32_t>(i));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
      return similarity[a] > similarity[b];
    });

    picks.clear();
    for (std::uint32_t candidate : candidates) {
      if (picks.size() >= allowance) break;
      const std::string& term = vocabulary->terms[candidate];
      // Plurals and inflections of the question's own words add nothing the keyword list
      // does not already find.
      const bool same_as_question =
          std::any_of(query_terms.begin(), query_terms.end(),
                      [&](const QueryTermVector& q) { return terms::same_word(term, q.term); });
      if (same_as_question) continue;
      const bool same_as_pick = std::any_of(picks.begin(), picks.end(), [&](std::size_t p) {
        return terms::same_word(term, vocabulary->terms[p]);
      });
      if (same_as_pick) continue;
      picks.push_back(candidate);
      auto [it, inserted] = best.try_emplace(candidate, similarity[candidate]);
      if (!inserted && similarity[candidate] > it->second) it->second = similarity[candidate];
    }
  }

  std::vector<RelatedTerm> out;
  out.reserve(best.size());
  for (const auto& [at, score] : best) {
    out.push_back(RelatedTerm{vocabulary->terms[at], static_cast<double>(score)});
  }
  std::sort(out.begin(), out.end(), [](const RelatedTerm& a, const RelatedTerm& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.term < b.term;
  });
  if (out.size() > kMaxRelatedTerms) out.resize(kMaxRelatedTerms);
  return out;
}

Result<std::vector<SearchHit>> related_hits(Index& index, const SearchQuery& query,
                                            std::span<const RelatedTerm> related,
                                            std::size_t pool_size) {
  std::vector<SearchHit> out;
  std::unordered_map<std::string, std::size_t> position;
  for (const RelatedTerm& term : related) {
    auto hits = QV_TRY(fts_hits(index, query, fts_phrase(term.term), pool_size));
    for (SearchHit& hit : hits) {
      hit.score *= term.score;
      hit.relevance *= term.score;
      auto [it, inserted] = position.try_emplace(hit.note_id, out.size());
      if (inserted) {
        hit.related_terms = {term.term};
        out.push_back(std::move(hit));
        continue;
      }
      SearchHit& listed = out[it->second];
      listed.related_terms.push_back(term.term);
      if (hit.score > listed.score) {
        const double relevance = std::max(listed.relevance, hit.relevance);
        std::vector<std::string> found_by = std::move(listed.related_terms);
        listed = std::move(hit);
        listed.relevance = relevance;
        listed.related_terms = std::move(found_by);
      }
    }
  }
  internal::sort_by_score(out);
  return out;
}

}  // namespace quorvane::index
