// The semantic list, the choice of related vocabulary terms and the related-term list.
//
// Similarities are 32-bit floats summed exactly as embed::dot sums them, and the thresholds
// are compared in float, so a term that sits on the 0.82 boundary is judged the same way
// wherever the comparison runs. Means, spreads and scores are then computed in double.
#include "core/index/semantic.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/internal/score_order.h"
#include "core/index/note_summary.h"
#include "core/index/search.h"
#include "core/index/vector_cache.h"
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

namespace {

// A chunk with its similarity from the stored floats.
struct Scored {
  std::int64_t chunk_id = 0;
  float similarity = 0.0f;
};

// The semantic list from the scored chunks (a set that holds the pool_size best of the allowed
// chunks) and the mean similarity of all allowed chunks.
Result<std::vector<SearchHit>> hits_of(Index& index, std::vector<Scored> scored,
                                       std::size_t pool_size, double mean) {
  // The k best, best first; equal similarities by chunk order, so the choice is repeatable.
  const std::size_t k = std::min(scored.size(), pool_size);
  std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end(),
                    [](const Scored& a, const Scored& b) {
                      const float ka = rank_key(a.similarity);
                      const float kb = rank_key(b.similarity);
                      return ka > kb || (ka == kb && a.chunk_id < b.chunk_id);
                    });
  scored.resize(k);
  // The best similarity that is a number; the first in rank order is it, unless none is.
  const double max = k == 0 ? -std::numeric_limits<double>::infinity()
                            : static_cast<double>(rank_key(scored.front().similarity));
  const double spread = max - mean;

  auto row = QV_TRY(index.database().cached(
      "SELECT n.id, n.path, n.title, n.folder, " + std::string(kEffectiveStatus) +
      " AS status, c.heading_path, c.text\n"
      "FROM chunks c JOIN notes n ON n.id = c.note_id WHERE c.chunk_id = ?1"));
  std::vector<SearchHit> hits;
  hits.reserve(k);
  for (const Scored& chunk : scored) {
    row.reset();
    QV_TRY(row.bind(1, chunk.chunk_id));
    // A chunk whose note was re-indexed since the cache was built is simply gone.
    if (!QV_TRY(row.step())) continue;
    SearchHit hit = QV_TRY(hit_from_row(row));
    const std::string_view chunk_text = QV_TRY(text(row, 6));
    hit.snippet = excerpt(chunk_text, kSemanticSnippetChars);
    const double s = static_cast<double>(chunk.similarity);
    const double boost = status_boost(hit.status);
    hit.breakdown = ScoreBreakdown{.keyword = 0.0, .semantic = s, .boost = boost};
    hit.score = boost * s;
    hit.relevance = spread > kMinSpread ? std::clamp(boost * (s - mean) / spread, 0.0, 1.0) : 1.0;
    hits.push_back(std::move(hit));
  }
  return best_per_note(std::move(hits));
}

// The stored floats of a chunk; an error when the chunk has no vector of `dimension`
// components (the cache said it had).
Result<void> append_stored(Statement& statement, std::int64_t chunk_id, std::size_t dimension,
                           std::vector<float>& out) {
  statement.reset();
  QV_TRY(statement.bind(1, chunk_id));
  std::vector<float> floats;
  if (QV_TRY(statement.step()) &&
      sqlite3_column_type(statement.handle(), 0) == SQLITE_BLOB) {
    floats = decode_vector(statement.column_blob(0));
  }
  if (floats.size() != dimension) {
    return std::unexpected(Error::sqlite("a cached chunk vector is missing", SQLITE_ERROR));
  }
  out.insert(out.end(), floats.begin(), floats.end());
  return {};
}

constexpr std::string_view kVectorOf = "SELECT vector FROM chunk_vectors WHERE chunk_id = ?1";

// The similarities of the question to these chunks' stored floats, summed as embed::dot does.
Result<std::vector<Scored>> score_stored(Index& index, const Vectors& vectors,
                                         std::span<const float> question,
                                         std::span<const std::uint32_t> slots) {
  auto statement = QV_TRY(index.database().cached(kVectorOf));
  std::vector<float> floats;
  floats.reserve(slots.size() * vectors.dimension);
  for (std::uint32_t slot : slots) {
    QV_TRY(append_stored(statement, vectors.chunk_ids[slot], vectors.dimension, floats));
  }
  std::vector<float> similarity(slots.size());
  dot_rows(question, floats.data(), slots.size(), similarity.data());
  std::vector<Scored> out(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    out[i] = Scored{vectors.chunk_ids[slots[i]], similarity[i]};
  }
  return out;
}

// The sum of these slots' stored floats.
Result<VectorSum> sum_stored(Index& index, const Vectors& vectors,
                             std::span<const std::uint32_t> slots) {
  auto statement = QV_TRY(index.database().cached(kVectorOf));
  VectorSum sum;
  std::vector<float> floats;
  for (std::uint32_t slot : slots) {
    floats.clear();
    QV_TRY(append_stored(statement, vectors.chunk_ids[slot], vectors.dimension, floats));
    sum.add(floats);
  }
  return sum;
}

Result<std::vector<SearchHit>> semantic_hits_in(Index& index, const SearchQuery& query,
                                                std::span<const float> question,
                                                std::size_t pool_size);

}  // namespace

Result<std::vector<SearchHit>> semantic_hits(Index& index, const SearchQuery& query,
                                             std::span<const float> question,
                                             std::size_t pool_size) {
  // One read transaction for the many small reads: each statement outside one would take and
  // drop the database's read lock on its own.
  std::optional<Transaction> reading;
  if (!index.database().in_transaction()) {
    reading.emplace(QV_TRY(Transaction::begin(index.database(), TransactionMode::Deferred)));
  }
  auto hits = QV_TRY(semantic_hits_in(index, query, question, pool_size));
  if (reading) QV_TRY(reading->commit());
  return hits;
}

namespace {

Result<std::vector<SearchHit>> semantic_hits_in(Index& index, const SearchQuery& query,
                                                std::span<const float> question,
                                                std::size_t pool_size) {
  const std::shared_ptr<const Vectors> vectors = QV_TRY(index.chunk_vectors());
  if (vectors->size() == 0 || vectors->dimension != question.size()) return {};

  // The classes the query may see, and among their slots those of allowed notes.
  std::array<bool, kSearchClasses> classes = {true, query.include_history, false};
  VectorSum sum;
  for (std::size_t c = 0; c < kSearchClasses; ++c) {
    if (classes[c]) sum.add(vectors->class_sums[c]);
  }
  std::vector<std::uint32_t> slots;
  slots.reserve(vectors->size());
  if (!query.folder) {
    for (std::size_t i = 0; i < vectors->slots(); ++i) {
      const std::uint8_t c = vectors->classes[i];
      if (c < kSearchClasses && classes[c]) slots.push_back(static_cast<std::uint32_t>(i));
    }
  } else {
    const auto allowed = QV_TRY(allowed_notes(index, query));
    if (allowed.empty()) return {};
    std::vector<std::uint32_t> others;  // slots of the classes outside the folder
    for (std::size_t i = 0; i < vectors->slots(); ++i) {
      const std::uint8_t c = vectors->classes[i];
      if (c >= kSearchClasses || !classes[c]) continue;
      (allowed.contains(vectors->note_rowids[i]) ? slots : others)
          .push_back(static_cast<std::uint32_t>(i));
    }
    // Whichever side is smaller is read from the database.
    if (slots.size() <= others.size()) {
      sum = QV_TRY(sum_stored(index, *vectors, slots));
    } else {
      sum.subtract(QV_TRY(sum_stored(index, *vectors, others)));
    }
  }
  if (slots.empty()) return {};

  const std::vector<std::uint32_t> candidates =
      candidate_slots(*vectors, question, slots, pool_size);
  std::vector<Scored> scored = QV_TRY(score_stored(index, *vectors, question, candidates));
  return hits_of(index, std::move(scored), pool_size, sum.mean_dot(question));
}

}  // namespace

Result<std::vector<SearchHit>> semantic_hits_by_float_scan(Index& index, const SearchQuery& query,
                                                           std::span<const float> question,
                                                           std::size_t pool_size) {
  const auto allowed = QV_TRY(allowed_notes(index, query));
  auto statement = QV_TRY(index.database().prepare(
      "SELECT v.chunk_id, n.rowid, v.vector FROM chunk_vectors v "
      "JOIN chunks c ON c.chunk_id = v.chunk_id JOIN notes n ON n.id = c.note_id "
      "ORDER BY v.chunk_id"));
  std::size_t dimension = 0;
  std::vector<std::int64_t> chunk_ids;
  std::vector<float> floats;
  VectorSum sum;
  while (QV_TRY(statement.step())) {
    if (sqlite3_column_type(statement.handle(), 2) != SQLITE_BLOB) continue;
    const std::vector<float> v = decode_vector(statement.column_blob(2));
    if (v.empty()) continue;
    if (dimension == 0) dimension = v.size();
    if (v.size() != dimension || !allowed.contains(statement.column_int64(1))) continue;
    chunk_ids.push_back(statement.column_int64(0));
    floats.insert(floats.end(), v.begin(), v.end());
    sum.add(v);
  }
  if (chunk_ids.empty() || dimension != question.size()) return {};
  std::vector<float> similarity(chunk_ids.size());
  dot_rows(question, floats.data(), chunk_ids.size(), similarity.data());
  std::vector<Scored> scored(chunk_ids.size());
  for (std::size_t i = 0; i < chunk_ids.size(); ++i) scored[i] = {chunk_ids[i], similarity[i]};
  return hits_of(index, std::move(scored), pool_size, sum.mean_dot(question));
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
