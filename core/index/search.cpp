// Keyword search over the chunk full-text table, and the small pieces shared with the
// semantic side and the fused search.
//
// User text never becomes SQL: the FTS5 expression is made of quoted words that hold only
// letters and digits and is bound as a parameter; the folder is bound as a LIKE pattern
// whose wildcards are escaped and matched with an ESCAPE clause.
#include "core/index/search.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/internal/pruned_search.h"
#include "core/index/internal/score_order.h"
#include "core/index/internal/snippet.h"
#include "core/index/internal/top_chunks.h"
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
// The weights must stay in step with internal::kColumnWeights, with which the best chunks of
// a common word are chosen (top_chunks.cpp).
#define QUORVANE_KEYWORD_RANK "bm25(1.0, 3.0, 1.5)"

// The scores of a keyword hit whose chunk has this bm25 rank.
void set_keyword_score(SearchHit& hit, double rank) {
  // bm25 is lower for better matches; negated, a higher keyword value is a better match.
  hit.breakdown.keyword = -rank;
  hit.breakdown.semantic = 0.0;
  hit.breakdown.boost = status_boost(hit.status);
  hit.score = hit.breakdown.keyword * hit.breakdown.boost;
}

// Turns one row of the keyword statement into a hit.
Result<SearchHit> keyword_hit(const Statement& row) {
  SearchHit hit = QV_TRY(hit_from_row(row));
  hit.snippet = QV_TRY(text(row, 6));
  set_keyword_score(hit, row.column_double(7));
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

Result<void> check_question(std::string_view question) {
  if (question.size() <= kMaxQuestionBytes) return {};
  return std::unexpected(
      Error::invalid("query text is longer than " + std::to_string(kMaxQuestionBytes) + " bytes"));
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

  // Each word of an OR query costs FTS5 work for every other word, so a long question would
  // cost the square of its length: a word counts once, and the first kMaxQueryWords distinct
  // words are the query.
  std::vector<std::string> distinct;
  std::unordered_set<std::string_view> seen;
  for (const auto& p : kept) {
    if (distinct.size() == kMaxQueryWords) break;
    if (seen.insert(p).second) distinct.push_back(p);
  }
  kept = std::move(distinct);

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

namespace {

// One chunk row of the keyword statement, with what orders the rows: bm25, then the chunk id.
// FTS5 hands its sort the matches in chunk id order and the sort keeps that order among equal
// ranks, so (rank, chunk id) is exactly the order one statement over every chunk returns.
struct KeywordRow {
  double rank;
  std::int64_t chunk_id;
  SearchHit hit;
};

bool keyword_before(const KeywordRow& a, const KeywordRow& b) {
  return a.rank != b.rank ? a.rank < b.rank : a.chunk_id < b.chunk_id;
}

const std::string& snippet_expression();

// The hit columns and the snippet of a keyword row; the rank and the chunk id follow.
std::string keyword_columns() {
  return "SELECT n.id, n.path, n.title, n.folder, " + std::string(kEffectiveStatus) +
         " AS status, c.heading_path,\n" + snippet_expression() + ",\n";
}

// The keyword statement: the hit columns, the snippet, the rank and the chunk id, filtered,
// best rank first, at most ?2 rows; with a range, only chunk ids from ?4 to ?5.
std::string keyword_sql(const NoteFilter& filter, bool ranged) {
  return keyword_columns() +
         " chunks_fts.rank, chunks_fts.rowid\n"
         "FROM chunks_fts\n"
         "JOIN chunks c ON c.chunk_id = chunks_fts.rowid\n"
         "JOIN notes n ON n.id = c.note_id\n"
         "WHERE chunks_fts MATCH ?1 AND chunks_fts.rank MATCH '" QUORVANE_KEYWORD_RANK "' AND " +
         filter.condition + (ranged ? " AND chunks_fts.rowid BETWEEN ?4 AND ?5" : "") +
         "\n"
         "ORDER BY chunks_fts.rank LIMIT ?2";
}

struct ChunkRange {
  std::int64_t first;
  std::int64_t last;
};

Result<std::vector<KeywordRow>> keyword_rows(Database& db, const std::string& sql,
                                             std::string_view fts_query, std::size_t pool_size,
                                             const NoteFilter& filter,
                                             std::optional<ChunkRange> range) {
  // Prepared afresh: the filter makes the text vary with the query.
  auto stmt = QV_TRY(db.prepare(sql));
  QV_TRY(stmt.bind(1, fts_query));
  QV_TRY(stmt.bind(2, static_cast<std::int64_t>(std::min<std::size_t>(pool_size, INT64_MAX))));
  QV_TRY(stmt.bind(3, filter.param));
  if (range) {
    QV_TRY(stmt.bind(4, range->first));
    QV_TRY(stmt.bind(5, range->last));
  }
  std::vector<KeywordRow> rows;
  while (QV_TRY(stmt.step())) {
    rows.push_back({stmt.column_double(7), stmt.column_int64(8), QV_TRY(keyword_hit(stmt))});
  }
  return rows;
}

// Ranking costs about a microsecond per matching chunk and a split about half a millisecond:
// below this many matches one statement is about as quick.
constexpr std::int64_t kSplitMinMatches = 2000;
// Below this many matches, ranking them all in one statement costs about what choosing the
// best without ranking them all does.
constexpr std::int64_t kPruneMinMatches = 2000;
constexpr std::size_t kMaxSplits = 4;

std::size_t default_splits(Index& index) {
  if (sqlite3_txn_state(index.database().handle(), "main") == SQLITE_TXN_WRITE) return 1;
  // Asking costs a read of a system file; the number does not change while we run.
  static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  return std::min(kMaxSplits, cores);
}

// The smallest and largest chunk id; none when there are no chunks.
Result<std::optional<ChunkRange>> chunk_range(Database& db) {
  // Two subqueries: each is a step to one end of the table, where one aggregate query of both
  // would read every row.
  auto stmt = QV_TRY(
      db.cached("SELECT (SELECT min(chunk_id) FROM chunks), (SELECT max(chunk_id) FROM chunks)"));
  if (!QV_TRY(stmt.step()) || stmt.column_is_null(0)) return std::nullopt;
  return ChunkRange{stmt.column_int64(0), stmt.column_int64(1)};
}

// Whether the query matches at least `count` chunks, found without ranking them (FTS5 then only
// walks the matching chunk ids) and stopping at that count.
Result<bool> matches_at_least(Database& db, std::string_view fts_query, std::int64_t count) {
  auto stmt = QV_TRY(db.cached(
      "SELECT count(*) FROM (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT ?2)"));
  QV_TRY(stmt.bind(1, fts_query));
  QV_TRY(stmt.bind(2, count));
  return QV_TRY(stmt.step()) && stmt.column_int64(0) >= count;
}

// matches_at_least, remembered for a while per query text: asking costs about as much as a
// search for a rare word does, and the answer only chooses between two ways to the same result,
// so one a minute old still serves.
Result<bool> matches_many(Index& index, std::string_view fts_query, std::int64_t count) {
  constexpr auto kKeepFor = std::chrono::minutes(1);
  constexpr std::size_t kMaxNotes = 1024;
  auto& notes = index.keyword_match_notes();
  const auto now = std::chrono::steady_clock::now();
  const std::string key(fts_query);
  if (auto it = notes.find(key); it != notes.end() && now - it->second.at < kKeepFor) {
    return it->second.many;
  }
  const bool many = QV_TRY(matches_at_least(index.database(), fts_query, count));
  if (notes.size() >= kMaxNotes) notes.clear();
  notes[key] = {many, now};
  return many;
}

// The token count of each chunk, by chunk id, from the full-text table's own record of them
// (one row per chunk: a varint per column). A count that cannot be read stays 0, unknown.
Result<void> load_chunk_token_counts(Database& db, Index::ChunkTokenCounts& cache,
                                     std::int64_t data_version) {
  cache.drop();
  // Chunk ids are row ids that only grow past the largest; a table whose ids run far beyond
  // its rows is read into a list of that many counts all the same (4 bytes each).
  constexpr std::int64_t kMaxId = std::int64_t{1} << 28;
  std::vector<std::uint32_t> counts;
  {
    auto stmt = QV_TRY(db.prepare("SELECT id, sz FROM chunks_fts_docsize"));
    SmallPageCache small(db);
    while (QV_TRY(stmt.step())) {
      const std::int64_t id = stmt.column_int64(0);
      if (id < 0 || id >= kMaxId) continue;
      const std::span<const std::byte> sizes = stmt.column_blob(1);
      std::uint64_t total = 0;
      std::uint64_t value = 0;
      int bytes = 0;
      bool readable = true;
      for (std::byte b : sizes) {
        const auto u = std::to_integer<std::uint8_t>(b);
        value = (value << 7) | (u & 0x7f);
        if (++bytes > 4) {
          readable = false;  // a count this large never occurs; leave the chunk unknown
          break;
        }
        if ((u & 0x80) == 0) {
          total += value;
          value = 0;
          bytes = 0;
        }
      }
      if (!readable || bytes != 0 || total == 0 || total > UINT32_MAX) continue;
      const auto at = static_cast<std::size_t>(id);
      if (at >= counts.size()) counts.resize(std::max(at + 1, counts.size() * 2), 0);
      counts[at] = static_cast<std::uint32_t>(total);
    }
  }
  cache.counts = std::move(counts);
  cache.data_version = data_version;
  cache.loaded = true;
  return {};
}

// A read transaction unless one is open already (none then): one snapshot for the token counts
// and every statement of a search, since another program's commit in between could give a
// chunk id to another chunk.
Result<std::optional<Transaction>> begin_read(Database& db) {
  if (db.in_transaction()) return std::nullopt;
  return QV_TRY(Transaction::begin(db, TransactionMode::Deferred));
}

// The token counts, read again when the data version moved since they were read.
Result<Index::ChunkTokenCounts*> current_token_counts(Index& index) {
  const std::int64_t version = QV_TRY(index.data_version());
  Index::ChunkTokenCounts& cache = index.chunk_token_counts();
  if (!cache.loaded || cache.data_version != version) {
    QV_TRY(load_chunk_token_counts(index.database(), cache, version));
  }
  return &cache;
}

// The snippet of a keyword row, for every statement that makes one: the ranked statement and
// the look-ups of the ways that choose rows without it must give the same text.
const std::string& snippet_expression() {
  static const std::string kSnippet =
      "CASE WHEN match_count(chunks_fts) <= " + std::to_string(internal::kSnippetMatchesForFts5) +
      " THEN snippet(chunks_fts, 0, char(2), char(3), '\u2026', 16)\n"
      " ELSE linear_snippet(chunks_fts, 0, char(2), char(3), '\u2026', 16) END";
  return kSnippet;
}

// The hit columns of the chunk ?4 when its note passes the filter (parameter 3); no row
// otherwise. Prepared afresh: the filter makes the text vary with the query.
std::string note_lookup_sql(const NoteFilter& filter) {
  return "SELECT n.id, n.path, n.title, n.folder, " + std::string(kEffectiveStatus) +
         " AS status, c.heading_path\n"
         "FROM chunks c JOIN notes n ON n.id = c.note_id\n"
         "WHERE c.chunk_id = ?4 AND " +
         filter.condition;
}

// The snippet of each row, made as the keyword statement makes it (keyword_columns), and its
// scores. Either one more walk over the query's matches that stops only at the rows' chunks, or
// a lookup of each row's chunk by id: a lookup costs about what walking 250 matches does.
Result<void> add_snippets(Database& db, std::string_view fts_query, std::int64_t matches,
                          std::vector<KeywordRow>& rows) {
  static const std::string kSnippet = "SELECT " + snippet_expression() +
                                      ",\n chunks_fts.rowid FROM chunks_fts WHERE chunks_fts MATCH "
                                      "?1 AND ";
  static const std::string kByWalk =
      kSnippet + "chunks_fts.rowid BETWEEN ?3 AND ?4 AND quorvane_chunk_in(chunks_fts.rowid, ?2)";
  static const std::string kById = kSnippet + "chunks_fts.rowid = ?2";
  std::size_t found = 0;
  // Both costs grow with the number of quoted phrases: the walk merges their matches, and a
  // lookup seeks in each of them.
  if (matches < 250 * static_cast<std::int64_t>(rows.size())) {
    std::vector<std::int64_t> ids;
    std::unordered_map<std::int64_t, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      ids.push_back(rows[i].chunk_id);
      row_of.emplace(rows[i].chunk_id, i);
    }
    std::sort(ids.begin(), ids.end());
    auto walk = QV_TRY(db.cached(kByWalk));
    QV_TRY(walk.bind(1, fts_query));
    QV_TRY(walk.bind_pointer(2, &ids, internal::kChunkSetPointer));
    QV_TRY(walk.bind(3, ids.front()));
    QV_TRY(walk.bind(4, ids.back()));
    while (QV_TRY(walk.step())) {
      const auto at = row_of.find(walk.column_int64(1));
      if (at == row_of.end()) continue;
      rows[at->second].hit.snippet = QV_TRY(text(walk, 0));
      ++found;
    }
  } else {
    auto lookup = QV_TRY(db.cached(kById));
    for (KeywordRow& row : rows) {
      lookup.reset();
      QV_TRY(lookup.bind(1, fts_query));
      QV_TRY(lookup.bind(2, row.chunk_id));
      if (!QV_TRY(lookup.step())) continue;
      row.hit.snippet = QV_TRY(text(lookup, 0));
      ++found;
    }
  }
  // Every row's chunk matched in the same snapshot a moment ago.
  if (found != rows.size()) {
    return std::unexpected(Error::sqlite("a chosen chunk no longer matches", SQLITE_INTERNAL));
  }
  for (KeywordRow& row : rows) set_keyword_score(row.hit, row.rank);
  return {};
}

// The keyword rows chosen without ranking every match (see top_chunks.h):
//  1. One walk over the matches keeps the best chunks, a few more than the pool, ranking in
//     full only those that the known token counts say could be among them.
//  2. The kept chunks, best first, are looked up in `chunks` and `notes` until pool_size of
//     them pass the filter. When the filter leaves too few while other matches were passed
//     over, the walk runs again keeping as many more as the share that passed calls for; when
//     that share is small, the ranked statement serves better.
//  3. The snippets of the chosen rows are made, each row found by its id.
// The ranks are the walk's, the very doubles FTS5's bm25 gives (top_chunks.cpp; the agreement
// test in top_chunks_test.cpp holds the two to each other). None when this way cannot vouch
// for its result (a token count was out of date) or a filter leaves too few; the caller then
// runs the ranked statement over every match.
Result<std::optional<std::vector<KeywordRow>>> pruned_rows(Index& index, std::string_view fts_query,
                                                           std::size_t pool_size,
                                                           const NoteFilter& filter,
                                                           internal::PrunedCounts* counts) {
  Database& db = index.database();
  std::optional<Transaction> read = QV_TRY(begin_read(db));
  Index::ChunkTokenCounts& cache = *QV_TRY(current_token_counts(index));

  auto lookup = QV_TRY(db.prepare(note_lookup_sql(filter)));
  std::vector<KeywordRow> rows;
  std::int64_t matches = 0;
  // A few more than the pool at first, for kept chunks that the filter then leaves out.
  std::size_t keep = pool_size + pool_size / 4 + 16;
  for (;;) {
    internal::TopChunks top;
    top.keep = keep;
    top.tokens = cache.counts;
    {
      auto walk =
          QV_TRY(db.cached("SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 AND "
                           "quorvane_top_chunks(chunks_fts, ?2)"));
      QV_TRY(walk.bind(1, fts_query));
      QV_TRY(walk.bind_pointer(2, &top, internal::kTopChunksPointer));
      QV_TRY(walk.run());
    }
    matches = top.matches;
    if (counts != nullptr) {
      counts->matches = top.matches;
      counts->ranked += top.ranked;
    }
    if (top.tokens_disagree) {
      cache.drop();
      return std::nullopt;
    }
    std::sort(top.kept.begin(), top.kept.end(), internal::ranks_before);
    rows.clear();
    std::size_t looked_up = 0;
    for (const internal::RankedChunk& chunk : top.kept) {
      if (rows.size() == pool_size) break;
      ++looked_up;
      lookup.reset();
      QV_TRY(lookup.bind(3, filter.param));
      QV_TRY(lookup.bind(4, chunk.chunk_id));
      if (!QV_TRY(lookup.step())) continue;
      SearchHit hit = QV_TRY(hit_from_row(lookup));
      rows.push_back({chunk.rank, chunk.chunk_id, std::move(hit)});
    }
    const bool every_match_kept = top.matches <= static_cast<std::int64_t>(top.kept.size());
    if (rows.size() == pool_size || every_match_kept) break;
    // Keep enough that, at the share of kept chunks that passed, the pool fills, and then
    // some: no more than the matches, where keeping is ranking them all.
    const double passed =
        static_cast<double>(std::max<std::size_t>(rows.size(), 1)) / static_cast<double>(looked_up);
    // A filter that leaves few of the best chunks (a small folder) would have this way look up
    // most matches one by one; the ranked statement joins them for less.
    if (passed < 0.25) return std::nullopt;
    const auto wanted =
        static_cast<std::size_t>(1.25 * static_cast<double>(pool_size) / passed) + 16;
    keep = std::min(std::max(wanted, 2 * keep), static_cast<std::size_t>(top.matches));
  }
  if (rows.empty()) {
    if (read) QV_TRY(read->commit());
    return rows;
  }

  QV_TRY(add_snippets(db, fts_query, matches, rows));
  if (read) QV_TRY(read->commit());
  return rows;
}

// The words of a query text of the form fts_query makes (each word in double quotes, joined by
// " OR "); none for any other text.
std::optional<std::vector<std::string_view>> or_words(std::string_view fts) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0;;) {
    if (at >= fts.size() || fts[at] != '"') return std::nullopt;
    const std::size_t close = fts.find('"', at + 1);
    if (close == std::string_view::npos || close == at + 1) return std::nullopt;
    words.push_back(fts.substr(at + 1, close - at - 1));
    at = close + 1;
    if (at == fts.size()) return words;
    if (fts.substr(at, 4) != " OR ") return std::nullopt;
    at += 4;
  }
}

// The query text of the words whose bits are set, in their order.
std::string query_of(std::span<const std::string_view> words, std::uint64_t bits) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if ((bits >> i & 1) == 0) continue;
    if (!out.empty()) out += " OR ";
    out += '"';
    out += words[i];
    out += '"';
  }
  return out;
}

// A query of this many words or more that matches many chunks is ranked word by word
// (word_rows); one of kWordWalkAlwaysWords or more always is. Below, the ranked statement,
// which makes its snippets inside FTS5, costs less for a query of few matches, and the walk
// of the whole query (pruned_rows) about the same for one or two words.
constexpr std::size_t kWordWalkMinWords = 3;
constexpr std::size_t kWordWalkAlwaysWords = 8;

// The word walk's lists, kept from one search to the next up to a few megabytes each (what a
// cortex of some 10 000 notes needs): touching fresh memory for every search of many words cost
// more than the walk itself on a busy machine. Only two are kept, not one per thread, so a
// server whose workers each ran a search doesn't hold a set per worker for the rest of its run.
class ScratchLease {
 public:
  ScratchLease() {
    Kept& kept = shelf();
    std::lock_guard lock(kept.mutex);
    if (!kept.ranks.empty()) {
      ranks_ = std::move(kept.ranks.back());
      kept.ranks.pop_back();
    }
    if (!ranks_) ranks_ = std::make_unique<internal::WordRanks>();
  }
  ~ScratchLease() {
    ranks_->reset(kKeepBytes);
    Kept& kept = shelf();
    std::lock_guard lock(kept.mutex);
    if (kept.ranks.size() < kKept) kept.ranks.push_back(std::move(ranks_));
  }
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  internal::WordRanks& ranks() { return *ranks_; }

 private:
  static constexpr std::size_t kKept = 2;
  static constexpr std::size_t kKeepBytes = std::size_t{16} << 20;
  struct Kept {
    std::mutex mutex;
    std::vector<std::unique_ptr<internal::WordRanks>> ranks;  // GUARDED_BY mutex
  };
  // Never destroyed: a search still running on another thread while the program exits gives its
  // lists back to a shelf that is still there.
  static Kept& shelf() {
    static Kept* kept = new Kept;
    return *kept;
  }
  std::unique_ptr<internal::WordRanks> ranks_;
};

// The keyword rows of a query of several words, ranked word by word (quorvane_word_ranks in
// top_chunks.h):
//  1. One statement walks each word's matches on its own and sums, per chunk, the words'
//     shares of bm25 in the query's word order: the very double the ranked statement gives.
//  2. The chunks with a sum, best first, are looked up in `chunks` and `notes` until pool_size
//     of them pass the filter; more of them are put in order only when the filter leaves too
//     few.
//  3. Each chosen row's snippet is made from the matches the walk met in its chunk, by the
//     same code as linear_snippet (which gives snippet()'s text): the snippet sees the words of
//     a query only through the row's matches, so it is the ranked statement's, without seeking
//     every word of the query in the chunk again. When the walk met too many matches to keep
//     them, the chunk is matched again by a query of the words it holds. The same look-up
//     reads the chunk's token count, which must be the one the sums used.
// None when this way cannot vouch for its result (a token count was out of date, chunk ids
// too large for lists by id); the caller then runs the ranked statement over every match.
Result<std::optional<std::vector<KeywordRow>>> word_rows(Index& index, std::string_view fts_query,
                                                         std::span<const std::string_view> words,
                                                         std::size_t pool_size,
                                                         const NoteFilter& filter,
                                                         internal::PrunedCounts* counts) {
  Database& db = index.database();
  std::optional<Transaction> read = QV_TRY(begin_read(db));
  Index::ChunkTokenCounts& cache = *QV_TRY(current_token_counts(index));

  ScratchLease lease;
  internal::WordRanks& ranks = lease.ranks();
  ranks.tokens = cache.counts;
  // The sums are lists by chunk id (16 bytes an id): ids far past the table's are left to the
  // ranked statement.
  ranks.id_limit = static_cast<std::int64_t>(
      std::max<std::size_t>(2 * cache.counts.size(), std::size_t{1} << 20));
  {
    auto walk =
        QV_TRY(db.cached("SELECT quorvane_word_ranks(chunks_fts, ?2) FROM chunks_fts "
                         "WHERE chunks_fts MATCH ?1 LIMIT 1"));
    QV_TRY(walk.bind(1, fts_query));
    QV_TRY(walk.bind_pointer(2, &ranks, internal::kWordRanksPointer));
    QV_TRY(walk.run());
  }
  std::vector<KeywordRow> rows;
  if (!ranks.done) {
    if (read) QV_TRY(read->commit());
    return rows;  // no chunk matches any word
  }
  if (ranks.too_large || ranks.phrase_count != static_cast<int>(words.size())) {
    return std::nullopt;
  }
  if (counts != nullptr) {
    counts->matches = static_cast<std::int64_t>(ranks.met.size());
    counts->ranked += ranks.postings;
  }

  std::vector<internal::RankedChunk> order;
  order.reserve(ranks.met.size());
  for (std::int64_t id : ranks.met) {
    order.push_back({-1.0 * ranks.score[static_cast<std::size_t>(id)], id});
  }
  auto lookup = QV_TRY(db.prepare(note_lookup_sql(filter)));
  // Only the best few are put in order at first; a filter that leaves too few of them has the
  // next ones put in order, four times as many each round.
  std::size_t sorted = 0;
  std::size_t next = std::min(order.size(), pool_size + pool_size / 4 + 16);
  for (std::size_t i = 0; i < order.size() && rows.size() < pool_size; ++i) {
    if (i == sorted) {
      std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(sorted),
                        order.begin() + static_cast<std::ptrdiff_t>(next), order.end(),
                        internal::ranks_before);
      sorted = next;
      next = std::min(order.size(), 4 * next);
    }
    lookup.reset();
    QV_TRY(lookup.bind(3, filter.param));
    QV_TRY(lookup.bind(4, order[i].chunk_id));
    if (!QV_TRY(lookup.step())) continue;
    SearchHit hit = QV_TRY(hit_from_row(lookup));
    rows.push_back({order[i].rank, order[i].chunk_id, std::move(hit)});
  }

  // The snippets, from the matches the walk met where it kept them; otherwise each row's chunk
  // is matched again by a query of the words it holds.
  // The look-up matches the row's rarest word, the cheapest to seek: a cursor that matches
  // nothing knows no token counts.
  static const std::string kSnippetOf =
      "SELECT quorvane_snippet_of(chunks_fts, 0, char(2), char(3), '\u2026', 16, ?3), "
      "quorvane_chunk_tokens(chunks_fts) FROM chunks_fts "
      "WHERE chunks_fts.rowid = ?1 AND chunks_fts MATCH ?2";
  static const std::string kSnippetByQuery = "SELECT " + snippet_expression() +
                                             ", quorvane_chunk_tokens(chunks_fts) FROM chunks_fts "
                                             "WHERE chunks_fts.rowid = ?1 AND chunks_fts MATCH ?2";
  std::vector<internal::RowMatches> matches;
  if (ranks.positions_kept) {
    std::unordered_map<std::int64_t, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) row_of.emplace(rows[i].chunk_id, i);
    matches.resize(rows.size());
    for (internal::RowMatches& m : matches) {
      m.phrases = ranks.phrase_count;
      m.by_column.resize(std::size(internal::kColumnWeights));
    }
    for (std::size_t i = 0; i < ranks.occurrences.size(); ++i) {
      const internal::WordRanks::Occurrence& o = ranks.occurrences[i];
      const auto row = row_of.find(o.chunk_id);
      if (row == row_of.end()) continue;
      const std::size_t end = i + 1 < ranks.occurrences.size() ? ranks.occurrences[i + 1].first
                                                               : ranks.positions.size();
      for (std::size_t k = o.first; k < end; ++k) {
        const std::uint32_t column = ranks.positions[k] >> 30;
        if (column >= matches[row->second].by_column.size()) continue;
        matches[row->second].by_column[column].push_back(
            {static_cast<int>(o.phrase), static_cast<int>(ranks.positions[k] & ((1u << 30) - 1)),
             ranks.phrase_sizes[o.phrase]});
      }
    }
    for (internal::RowMatches& m : matches) {
      for (auto& column : m.by_column) {
        std::sort(column.begin(), column.end(), [](const auto& a, const auto& b) {
          return a.offset != b.offset ? a.offset < b.offset : a.phrase < b.phrase;
        });
      }
    }
  }
  auto snippet = QV_TRY(db.cached(ranks.positions_kept ? kSnippetOf : kSnippetByQuery));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    KeywordRow& row = rows[i];
    const auto at = static_cast<std::size_t>(row.chunk_id);
    snippet.reset();
    QV_TRY(snippet.bind(1, row.chunk_id));
    if (ranks.positions_kept) {
      std::size_t rarest = words.size();
      for (std::size_t w = 0; w < words.size(); ++w) {
        if ((ranks.phrases[at] >> w & 1) != 0 &&
            (rarest == words.size() || ranks.phrase_matches[w] < ranks.phrase_matches[rarest])) {
          rarest = w;
        }
      }
      QV_TRY(snippet.bind(2, query_of(words, std::uint64_t{1} << rarest)));
      QV_TRY(snippet.bind_pointer(3, &matches[i], internal::kRowMatchesPointer));
    } else {
      QV_TRY(snippet.bind(2, query_of(words, ranks.phrases[at])));
    }
    // Every row's chunk matched in the same snapshot a moment ago.
    if (!QV_TRY(snippet.step())) {
      return std::unexpected(Error::sqlite("a chosen chunk no longer matches", SQLITE_INTERNAL));
    }
    const std::uint32_t known = at < cache.counts.size() ? cache.counts[at] : 0;
    if (known != 0 && static_cast<std::int64_t>(known) != snippet.column_int64(1)) {
      cache.drop();
      return std::nullopt;
    }
    row.hit.snippet = QV_TRY(text(snippet, 0));
    set_keyword_score(row.hit, row.rank);
  }
  if (read) QV_TRY(read->commit());
  return rows;
}

// One hit per note from the rows, best first, with relevance against the best.
std::vector<SearchHit> hits_of(std::vector<KeywordRow> rows) {
  std::vector<SearchHit> hits;
  hits.reserve(rows.size());
  for (KeywordRow& row : rows) hits.push_back(std::move(row.hit));
  hits = best_per_note(std::move(hits));

  const double top = hits.empty() ? 0.0 : hits.front().score;
  for (auto& hit : hits) {
    hit.relevance = top > 0.0 ? std::clamp(hit.score / top, 0.0, 1.0) : 1.0;
  }
  return hits;
}

// The keyword hits with the chunks split into `splits` ranges when the query matches at least
// `min_matches` chunks.
Result<std::vector<SearchHit>> fts_hits_in(Index& index, const SearchQuery& query,
                                           std::string_view fts_query, std::size_t pool_size,
                                           std::size_t splits, std::int64_t min_matches) {
  const NoteFilter filter = note_filter(query);
  std::vector<KeywordRow> rows;
  std::optional<ChunkRange> all;
  std::span<Database> readers;
  if (splits > 1 && QV_TRY(matches_many(index, fts_query, min_matches))) {
    all = QV_TRY(chunk_range(index.database()));
    if (all) readers = QV_TRY(index.readers(splits - 1));
  }
  if (!all || readers.empty()) {
    rows = QV_TRY(keyword_rows(index.database(), keyword_sql(filter, false), fts_query, pool_size,
                               filter, std::nullopt));
  } else {
    // The chunk ids split into equal ranges, each searched for its own best pool_size rows on
    // a connection and thread of its own (the first on the index's connection, here). bm25's
    // word weights and mean length come from the whole table in every range, so a row ranks
    // the same in its range as in one statement over all chunks, and the best pool_size rows
    // of all the ranges' rows are exactly that statement's rows.
    const std::size_t parts = readers.size() + 1;
    const std::int64_t ids = all->last - all->first + 1;
    auto part_range = [&](std::size_t i) {
      const auto at = [&](std::size_t k) {
        const auto n = static_cast<std::int64_t>(parts), j = static_cast<std::int64_t>(k);
        return all->first + (ids / n) * j + (ids % n) * j / n;
      };
      return ChunkRange{at(i), at(i + 1) - 1};
    };
    const std::string sql = keyword_sql(filter, true);
    // Each range first reads a little more than its share of the pool, which makes a snippet
    // for far fewer rows than the whole pool each. A range that had more rows and whose last
    // row still ranks within the pool is read again up to the whole pool; its rows past its
    // last could not have ranked within it otherwise.
    const std::size_t share = pool_size / parts + pool_size / (2 * parts) + 16;
    std::vector<Result<std::vector<KeywordRow>>> found(parts, std::vector<KeywordRow>{});
    std::vector<std::size_t> limits(parts, std::min(share, pool_size));
    std::vector<bool> wanted(parts, true);
    auto search_parts = [&] {
      std::vector<std::jthread> helpers;
      for (std::size_t i = 1; i < parts; ++i) {
        if (!wanted[i]) continue;
        auto search_part = [&, i] {
          found[i] = keyword_rows(readers[i - 1], sql, fts_query, limits[i], filter, part_range(i));
        };
        try {
          helpers.emplace_back(search_part);
        } catch (const std::system_error&) {
          search_part();  // no thread to be had: this one searches that range too
        }
      }
      if (wanted[0]) {
        found[0] = keyword_rows(index.database(), sql, fts_query, limits[0], filter, part_range(0));
      }
    };
    for (int round = 0; round < 2; ++round) {
      search_parts();
      rows.clear();
      for (auto& part : found) {
        if (!part) return std::unexpected(std::move(part).error());
        rows.insert(rows.end(), part->begin(), part->end());
      }
      std::sort(rows.begin(), rows.end(), keyword_before);
      if (rows.size() > pool_size) rows.resize(pool_size);
      bool again = false;
      for (std::size_t i = 0; i < parts; ++i) {
        const std::vector<KeywordRow>& part = *found[i];
        wanted[i] = part.size() == limits[i] && limits[i] < pool_size &&
                    (rows.size() < pool_size || keyword_before(part.back(), rows.back()));
        if (wanted[i]) limits[i] = pool_size;
        again = again || wanted[i];
      }
      if (!again) break;
    }
  }

  return hits_of(std::move(rows));
}

}  // namespace

Result<std::vector<SearchHit>> fts_hits(Index& index, const SearchQuery& query,
                                        std::string_view fts_query, std::size_t pool_size) {
  if (pool_size > 0) {
    auto words = or_words(fts_query);
    if (words && words->size() >= kWordWalkMinWords &&
        words->size() <= internal::WordRanks::kMaxPhrases &&
        (words->size() >= kWordWalkAlwaysWords ||
         QV_TRY(matches_many(index, fts_query, kPruneMinMatches)))) {
      auto rows =
          QV_TRY(word_rows(index, fts_query, *words, pool_size, note_filter(query), nullptr));
      if (rows) return hits_of(std::move(*rows));
      return fts_hits_in(index, query, fts_query, pool_size, default_splits(index),
                         kSplitMinMatches);
    }
  }
  // A query that matches few chunks ranks them all at little cost in one statement.
  if (pool_size > 0 && QV_TRY(matches_many(index, fts_query, kPruneMinMatches))) {
    auto rows = QV_TRY(pruned_rows(index, fts_query, pool_size, note_filter(query), nullptr));
    if (rows) return hits_of(std::move(*rows));
  }
  return fts_hits_in(index, query, fts_query, pool_size, default_splits(index), kSplitMinMatches);
}

Result<std::vector<SearchHit>> fts_hits_split(Index& index, const SearchQuery& query,
                                              std::string_view fts_query, std::size_t pool_size,
                                              std::size_t splits) {
  return fts_hits_in(index, query, fts_query, pool_size, splits, 0);
}

namespace internal {

Result<std::optional<std::vector<SearchHit>>> test_pruned_fts_hits(Index& index,
                                                                   const SearchQuery& query,
                                                                   std::string_view fts_query,
                                                                   std::size_t pool_size,
                                                                   PrunedCounts* counts) {
  auto rows = QV_TRY(pruned_rows(index, fts_query, pool_size, note_filter(query), counts));
  if (!rows) return std::nullopt;
  return hits_of(std::move(*rows));
}

Result<std::optional<std::vector<SearchHit>>> test_word_fts_hits(Index& index,
                                                                 const SearchQuery& query,
                                                                 std::string_view fts_query,
                                                                 std::size_t pool_size,
                                                                 PrunedCounts* counts) {
  const auto words = or_words(fts_query);
  if (!words) return std::nullopt;
  auto rows = QV_TRY(word_rows(index, fts_query, *words, pool_size, note_filter(query), counts));
  if (!rows) return std::nullopt;
  return hits_of(std::move(*rows));
}

}  // namespace internal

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
