// Keyword search over the chunk full-text table, and the small pieces shared with the
// semantic side and the fused search.
//
// User text never becomes SQL: the FTS5 expression is made of quoted words that hold only
// letters and digits and is bound as a parameter; the folder is bound as a LIKE pattern
// whose wildcards are escaped and matched with an ESCAPE clause.
#include "core/index/search.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/internal/score_order.h"
#include "core/index/note_summary.h"
#include "core/terms/terms.h"
#include "core/util/unicode.h"

namespace quorvane::index {
namespace {

// Column weights of chunks_fts for bm25, in column order: text, title, heading_path. A word
// of the title counts three times a word of the text. The statement asks for this ranking
// through FTS5's rank column ("rank MATCH 'bm25(...)'", the same value as calling bm25 with
// these weights): ordered by rank, FTS5 sorts the matches itself and the snippet is made
// only for the rows the LIMIT keeps, instead of for every matching chunk before the sort.
// That is several times faster for common words on large cortexes.
#define QUORVANE_KEYWORD_RANK "bm25(1.0, 3.0, 1.5)"

// Turns one row of the keyword statement into a hit.
Result<SearchHit> keyword_hit(const Statement& row) {
  SearchHit hit = QV_TRY(hit_from_row(row));
  hit.snippet = QV_TRY(text(row, 6));
  // bm25 is lower for better matches; negated, a higher keyword value is a better match.
  hit.breakdown.keyword = -row.column_double(7);
  hit.breakdown.semantic = 0.0;
  hit.breakdown.boost = status_boost(hit.status);
  hit.score = hit.breakdown.keyword * hit.breakdown.boost;
  return hit;
}

}  // namespace

Result<SearchHit> hit_from_row(const Statement& row) {
  SearchHit hit;
  hit.note_id = QV_TRY(text(row, 0));
  hit.path = QV_TRY(text(row, 1));
  hit.title = QV_TRY(text(row, 2));
  const std::string_view folder = QV_TRY(text(row, 3));
  hit.folder = folder_parse(folder).value_or(Folder::User);
  hit.status = row.column_optional_text(4);
  hit.heading_path = QV_TRY(text(row, 5));
  return hit;
}

std::optional<std::string> fts_query(std::string_view question) {
  std::vector<std::string> pieces;
  std::string piece;
  std::size_t piece_chars = 0;
  auto flush = [&] {
    if (piece_chars >= 2) pieces.push_back(util::to_lower(piece));
    piece.clear();
    piece_chars = 0;
  };
  for (std::size_t i = 0; i < question.size();) {
    const char32_t c = util::next_char(question, i);
    if (util::is_alphanumeric(c)) {
      util::append_utf8(piece, c);
      ++piece_chars;
    } else {
      flush();
    }
  }
  flush();

  std::vector<std::string> kept;
  for (const auto& p : pieces) {
    if (!terms::is_stop_word(p)) kept.push_back(p);
  }
  // A question made only of stop words is still worth searching by those words.
  if (kept.empty()) kept = std::move(pieces);
  if (kept.empty()) return std::nullopt;

  std::string out;
  for (const auto& p : kept) {
    if (!out.empty()) out += " OR ";
    out += '"';
    out += p;
    out += '"';
  }
  return out;
}

NoteFilter note_filter(const SearchQuery& query) {
  NoteFilter f{"(n.folder != 'assets')", std::nullopt};
  if (!query.include_history) {
    f.condition += " AND COALESCE(n.status, '') NOT IN ('retired', 'superseded', 'deprecated')";
  }
  if (!query.folder) {
    // Keeps parameter 3 in the statement, so it binds the same way with or without a folder.
    f.condition += " AND ?3 IS NULL";
    return f;
  }
  std::string_view folder = *query.folder;
  while (!folder.empty() && folder.front() == '/') folder.remove_prefix(1);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  std::string pattern;
  for (char c : folder) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += "/%";
  f.condition += " AND (n.path LIKE ?3 ESCAPE '\\')";
  f.param = std::move(pattern);
  return f;
}

double status_boost(const std::optional<std::string>& status) {
  if (!status) return 1.0;
  const std::string& s = *status;
  if (s == "valid" || s == "accepted") return 1.15;
  if (s == "proposed" || s == "needs-review") return 0.9;
  if (s == "retired" || s == "superseded" || s == "deprecated") return 0.6;
  return 1.0;
}

std::string excerpt(std::string_view text, std::size_t max_chars) {
  std::string joined;
  bool in_word = false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = util::next_char(text, i);
    if (util::is_whitespace(c)) {
      in_word = false;
      continue;
    }
    if (!in_word && !joined.empty()) {
      joined += ' ';
      ++chars;
    }
    in_word = true;
    util::append_utf8(joined, c);
    ++chars;
  }
  if (chars <= max_chars) return joined;
  std::string head = util::take_chars(joined, max_chars);
  if (auto space = head.rfind(' '); space != std::string::npos) head.resize(space);
  head += "\u2026";
  return head;
}

std::vector<SearchHit> best_per_note(std::vector<SearchHit> hits) {
  std::vector<SearchHit> out;
  std::unordered_map<std::string, std::size_t> position;
  for (auto& hit : hits) {
    auto [it, inserted] = position.try_emplace(hit.note_id, out.size());
    if (inserted) {
      out.push_back(std::move(hit));
    } else if (hit.score > out[it->second].score) {
      out[it->second] = std::move(hit);
    }
  }
  internal::sort_by_score(out);
  return out;
}

Result<std::vector<SearchHit>> fts_hits(Index& index, const SearchQuery& query,
                                        std::string_view fts_query, std::size_t pool_size) {
  const NoteFilter filter = note_filter(query);
  // Prepared afresh: the filter makes the text vary with the query.
  const std::string sql = "SELECT n.id, n.path, n.title, n.folder, " +
                          std::string(kEffectiveStatus) +
                          " AS status, c.heading_path,\n"
                          "snippet(chunks_fts, 0, char(2), char(3), '\u2026', 16),\n"
                          " chunks_fts.rank\n"
                          "FROM chunks_fts\n"
                          "JOIN chunks c ON c.chunk_id = chunks_fts.rowid\n"
                          "JOIN notes n ON n.id = c.note_id\n"
                          "WHERE chunks_fts MATCH ?1 AND chunks_fts.rank MATCH '" QUORVANE_KEYWORD_RANK
                          "' AND " +
                          filter.condition +
                          "\n"
                          "ORDER BY chunks_fts.rank LIMIT ?2";
  auto stmt = QV_TRY(index.database().prepare(sql));
  QV_TRY(stmt.bind(1, fts_query));
  QV_TRY(stmt.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(pool_size, INT64_MAX))));
  QV_TRY(stmt.bind(3, filter.param));

  std::vector<SearchHit> hits;
  while (QV_TRY(stmt.step())) hits.push_back(QV_TRY(keyword_hit(stmt)));
  hits = best_per_note(std::move(hits));

  const double top = hits.empty() ? 0.0 : hits.front().score;
  for (auto& hit : hits) {
    hit.relevance = top > 0.0 ? std::clamp(hit.score / top, 0.0, 1.0) : 1.0;
  }
  return hits;
}

std::size_t clamp_limit(std::size_t limit) { return std::clamp<std::size_t>(limit, 1, 100); }

Result<std::vector<SearchHit>> keyword_search(Index& index, const SearchQuery& query) {
  const std::size_t limit = clamp_limit(query.limit);
  const auto text = fts_query(query.text);
  if (!text) return std::vector<SearchHit>{};
  auto hits = QV_TRY(fts_hits(index, query, *text, kPoolFactor * limit));
  std::erase_if(hits, [&](const SearchHit& h) { return h.relevance < query.min_relevance; });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

}  // namespace quorvane::index
