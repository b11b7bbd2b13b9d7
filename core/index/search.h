// The keyword side of search: a question turned into an FTS5 query of quoted words, run
// against the chunk full-text table with column weights, one hit per note with a status
// factor in its score and a relevance relative to the best hit. Also the pieces the semantic
// side and the fused search reuse: the note filter, the status factor, the plain excerpt and
// the one-hit-per-note reduction.
//
// The pure functions may be called from any thread. fts_hits uses the index's connections and
// must run under the facade's index lock, like every use of Index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/index/search_types.h"

namespace quorvane::index {

class Index;
class Statement;

// The longest question text a search takes, in bytes; a longer one is refused with an
// Invalid error (check_question) before any work is done for it.
inline constexpr std::size_t kMaxQuestionBytes = 4096;

// The most distinct words a keyword query keeps; later new words of the question are left out.
inline constexpr std::size_t kMaxQueryWords = 64;

// Nothing when the question is at most kMaxQuestionBytes long; otherwise an Invalid error,
// "invalid input: query text is longer than 4096 bytes".
[[nodiscard]] Result<void> check_question(std::string_view question);

// The FTS5 query text of a question: its words (runs of Unicode letters and digits) of at
// least 2 characters, lower-cased, without stop words (unless that drops every word), each in
// double quotes, joined by " OR " in question order. A word that comes again is left out, and
// so is every new word after the first kMaxQueryWords, so the query's cost stays bounded
// however long the question is. None when no word is left; the keyword list is then empty and
// no statement runs.
std::optional<std::string> fts_query(std::string_view question);

// The SQL condition that restricts a search statement to the notes a query may see, added to
// its WHERE clause with "AND", and the value to bind as parameter 3 (none binds NULL). Every
// condition refers to ?3, so statements have the same parameters with or without a folder.
// The folder is matched as a literal path prefix: its LIKE wildcards are escaped.
struct NoteFilter {
  std::string condition;
  std::optional<std::string> param;
};
NoteFilter note_filter(const SearchQuery& query);

// The score factor of an effective status, compared exactly: 1.15 for "valid" and
// "accepted", 0.9 for "proposed" and "needs-review", 0.6 for "retired", "superseded" and
// "deprecated", 1.0 for anything else or none.
double status_boost(const std::optional<std::string>& status);

// The text with white space runs collapsed to single spaces and trimmed; when longer than
// max_chars characters, cut at the last space within the first max_chars characters (or
// hard at max_chars when there is none) and followed by "…".
std::string excerpt(std::string_view text, std::size_t max_chars);

// One hit per note id, the best-scored one (on a tie, the earlier), sorted by score, highest
// first; equal scores keep the order in which their notes first appeared.
std::vector<SearchHit> best_per_note(std::vector<SearchHit> hits);

// A hit filled from the first six columns of a hit row: note id, path, title, folder,
// effective status (may be NULL) and heading path, the column order every hit statement
// (keyword and semantic) selects. Snippet, scores and relevance are left to the caller.
[[nodiscard]] Result<SearchHit> hit_from_row(const Statement& row);

// The keyword hits of one FTS5 query text (from fts_query, or one quoted term): at most
// pool_size chunks are read, best bm25 first, then reduced to one hit per note, best first,
// with relevance = score / top score (all 1 when the top score is not above 0). Only the
// query's folder and include_history are read. A database failure is a Sqlite error.
//
// A query that matches a few thousand chunks or more is not ranked in full: one walk over its
// matches keeps the chunks that can reach the pool, ranking in full only those that the token
// counts the Index keeps of every chunk say could (the counts are read again after another
// program wrote, and forgotten for the chunks this Index writes). The rows, their order and
// their scores are those of the one ranked statement; where that cannot be vouched for, that
// statement runs instead.
[[nodiscard]] Result<std::vector<SearchHit>> fts_hits(Index& index, const SearchQuery& query,
                                                      std::string_view fts_query,
                                                      std::size_t pool_size);

// fts_hits with the chunks split into `splits` ranges of chunk ids searched at once, each on a
// connection and thread of its own; 1 runs one statement on the index's connection. The
// result is the same for any number. fts_hits splits the chunks of a query that matches a few
// thousand or more into as many ranges as there are cores, up to four, unless the index's
// connection is inside a write transaction, whose rows the other connections cannot see.
[[nodiscard]] Result<std::vector<SearchHit>> fts_hits_split(Index& index, const SearchQuery& query,
                                                            std::string_view fts_query,
                                                            std::size_t pool_size,
                                                            std::size_t splits);

// The number of hits a search returns at most: 0 counts as 1, more than 100 as 100.
std::size_t clamp_limit(std::size_t limit);

// Each full-text statement reads this many chunks per hit asked for; one note can take
// several places, so the pool is wider than the limit.
inline constexpr std::size_t kPoolFactor = 5;

// The keyword search of a query on its own: the hits of fts_query(query.text) with a pool of
// kPoolFactor times the clamped limit, best first, without those whose relevance is below
// query.min_relevance, cut to the clamped limit. Empty, without running a statement, when
// the question has no word. This is the result of a search that found nothing through
// embeddings or related terms. A database failure is a Sqlite error.
[[nodiscard]] Result<std::vector<SearchHit>> keyword_search(Index& index, const SearchQuery& query);

}  // namespace quorvane::index
