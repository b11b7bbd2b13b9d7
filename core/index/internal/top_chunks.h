// Choosing the best-ranked chunks of a full-text query without ranking every match, through
// two functions registered on every index connection:
//
// - quorvane_top_chunks(table, state): an FTS5 function for the WHERE clause of a statement
//   that walks every match of a query in chunk id order. It keeps in `state` the `keep` best
//   matches by bm25 with the column weights of kColumnWeights (best rank first, equal ranks by
//   chunk id), and always answers 0, so the statement itself returns no row. A match is
//   ranked in full (its token count read from the table) only when its rank, figured with the
//   token count the caller supplied for that chunk, could still put it among the kept ones:
//   reading the token counts is most of what ranking a match costs.
// - quorvane_word_ranks(table, state): an FTS5 function for a statement that returns one row
//   of a query of several words (LIMIT 1). On that row it walks each word's matches on its
//   own and sums, chunk by chunk, each word's share of the chunk's bm25 with the column
//   weights of kColumnWeights, in the query's word order. A query of many words thus costs
//   the sum of its words' matches, where the ranked statement and quorvane_top_chunks pay
//   every word again for every chunk that any of them matches.
// - quorvane_chunk_tokens(table): the row's token count in all columns.
// - quorvane_chunk_in(rowid, set): whether the chunk id is in a sorted list of ids.
//
// The rank is bm25 as FTS5 figures it, with the same inputs (the table's row count and mean
// token count, each phrase's number of matching rows, the weighted number of times each
// phrase occurs in the row, the row's token count) in the same arithmetic, so a kept rank is
// the very double bm25(table, 1.0, 3.0, 1.5) gives for that row.
//
// State and lists are bound as pointers (sqlite3_bind_pointer with the type names below) and
// must outlive the statement's run. One statement uses a state at a time.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/error/error.h"

namespace quorvane::index::internal {

// bm25's weight of each column of chunks_fts, in column order (text, title, heading_path); they
// must stay in step with the keyword statement's bm25 arguments (search.cpp).
inline constexpr double kColumnWeights[] = {1.0, 3.0, 1.5};

inline constexpr const char* kTopChunksPointer = "quorvane_top_chunks";
inline constexpr const char* kChunkSetPointer = "quorvane_chunk_set";
inline constexpr const char* kWordRanksPointer = "quorvane_word_ranks";

struct RankedChunk {
  double rank;  // bm25: lower is better
  std::int64_t chunk_id;
};

// Best first: lower rank, then lower chunk id (the order of FTS5's own ranked statement).
inline bool ranks_before(const RankedChunk& a, const RankedChunk& b) {
  return a.rank != b.rank ? a.rank < b.rank : a.chunk_id < b.chunk_id;
}

struct TopChunks {
  // How many chunks to keep; at least 1.
  std::size_t keep = 1;
  // The token count of each chunk by chunk id, as the caller last knew it; 0 (or an id past
  // the end) when it does not know. A count that is wrong for a chunk could lose that chunk:
  // it is only ever too low for chunks written since it was read if the caller marks them 0.
  std::span<const std::uint32_t> tokens;

  // Filled by the statement. `kept` is a heap under ranks_before (the worst kept chunk first)
  // until sorted by the caller.
  std::vector<RankedChunk> kept;
  std::int64_t matches = 0;      // matching chunks walked
  std::int64_t ranked = 0;       // matching chunks ranked in full
  bool tokens_disagree = false;  // some supplied count differed from the table's
  // Figured once per statement.
  bool ready = false;
  double mean_tokens = 0.0;
  std::vector<double> idf;
  std::vector<double> frequency;
};

// bm25 summed word by word. bm25 is a sum over the query's phrases of a term that depends only
// on that phrase's matches in the row, its number of matching rows and the row's token count;
// a phrase that does not occur in a row adds exactly 0.0. Adding the terms of the phrases that
// occur, in phrase order, therefore gives the very double that bm25 sums for the row.
struct WordRanks {
  // The most phrases a query may have: which of them a chunk holds is a 64-bit mask.
  static constexpr int kMaxPhrases = 64;

  // As TopChunks::tokens; a chunk whose count is unknown has it read from the table.
  std::span<const std::uint32_t> tokens;
  // Chunk ids from this one on end the walk with `too_large` set: the sums are kept in lists
  // indexed by chunk id. At most 2^32.
  std::int64_t id_limit = 0;

  // Filled by the statement, indexed by chunk id: the sum of the terms (bm25 negated: higher
  // is better) and which phrases occur in the chunk. `met` lists the ids with a sum, in the
  // order first met.
  std::vector<double> score;
  std::vector<std::uint64_t> phrases;
  std::vector<std::int64_t> met;
  int phrase_count = 0;
  std::int64_t postings = 0;  // (phrase, chunk) matches walked
  bool too_large = false;     // a chunk id at or past id_limit, or too many phrases
  bool done = false;

  // Where the phrases occur, for the snippets of the chunks chosen afterwards, while at most
  // kMaxPositions of them have been met (about 60 MB with `occurrences`); past that
  // `positions_kept` is false and both are emptied. One occurrence per (phrase, chunk), in
  // phrase order and then chunk id order; its positions run from its `first` to the next
  // one's, each (column << 30 | token offset).
  static constexpr std::size_t kMaxPositions = std::size_t{1} << 22;
  struct Occurrence {
    std::uint32_t chunk_id;
    std::uint32_t phrase;
    std::uint32_t first;
  };
  std::vector<Occurrence> occurrences;
  std::vector<std::uint32_t> positions;
  std::vector<int> phrase_sizes;             // each phrase's number of tokens
  std::vector<std::int64_t> phrase_matches;  // each phrase's number of matching chunks
  bool positions_kept = true;

  // One phrase's matches while it is walked: its idf is known only once they are counted.
  struct Posting {
    std::int64_t chunk_id;
    double frequency;
    int tokens;
  };
  std::vector<Posting> walk;

  // Makes the state ready for another statement, keeping the lists' memory when it is at most
  // `keep_bytes`: touching fresh memory for every search of many words cost more than the walk
  // itself on a busy machine.
  void reset(std::size_t keep_bytes);
};

// Adds the functions to the connection. A connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<void> register_top_chunks(sqlite3* db);

}  // namespace quorvane::index::internal
