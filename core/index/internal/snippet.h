// Full-text functions registered on every index connection for the keyword statement:
//
// - linear_snippet(table, column, open, close, ellipsis, tokens): the text of FTS5's own
//   snippet() with the same arguments, made at a cost that grows with the column's length
//   instead of with the square of the row's number of matches (a chunk that says one word
//   fifteen thousand times took seconds per search with snippet()).
// - match_count(table): the row's number of phrase matches in all columns.
//
// The statement asks snippet() for rows with at most kSnippetMatchesForFts5 matches, where it
// is cheap, and linear_snippet() for the others.
#pragma once

#include <sqlite3.h>

#include "core/error/error.h"

namespace quorvane::index::internal {

inline constexpr int kSnippetMatchesForFts5 = 256;

// The connection's FTS5 interface; a connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<fts5_api*> fts5_of(sqlite3* db);

// Adds both functions to the connection. A connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<void> register_snippet(sqlite3* db);

}  // namespace quorvane::index::internal
