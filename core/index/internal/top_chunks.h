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

// Adds both functions to the connection. A connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<void> register_top_chunks(sqlite3* db);

}  // namespace quorvane::index::internal
