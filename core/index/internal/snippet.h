// Full-text functions registered on every index connection for the keyword statement:
//
// - linear_snippet(table, column, open, close, ellipsis, tokens): the text of FTS5's own
//   snippet() with the same arguments, made at a cost that grows with the column's length
//   instead of with the square of the row's number of matches (a chunk that says one word
//   fifteen thousand times took seconds per search with snippet()).
// - match_count(table): the row's number of phrase matches in all columns.
// - quorvane_snippet_of(table, column, open, close, ellipsis, tokens, matches): the text of
//   snippet() with those arguments for a row whose phrase matches the caller found itself
//   (RowMatches, bound as a pointer of type kRowMatchesPointer), on a statement that need not
//   match the row at all: a look-up by rowid will do.
//
// The statement asks snippet() for rows with at most kSnippetMatchesForFts5 matches, where it
// is cheap, and linear_snippet() for the others.
#pragma once

#include <sqlite3.h>

#include <vector>

#include "core/error/error.h"

namespace quorvane::index::internal {

inline constexpr int kSnippetMatchesForFts5 = 256;

inline constexpr const char* kRowMatchesPointer = "quorvane_row_matches";

// One match of a phrase in a column; in FTS5's order (by token offset, then phrase number).
struct Match {
  int phrase;
  int offset;
  int size;  // the phrase's number of tokens
};

// A row's phrase matches, as FTS5 would list them for a query of `phrases` phrases.
struct RowMatches {
  int phrases = 0;
  std::vector<std::vector<Match>> by_column;  // each in FTS5's order
};

// The connection's FTS5 interface; a connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<fts5_api*> fts5_of(sqlite3* db);

// Adds both functions to the connection. A connection without FTS5 is a Sqlite error.
[[nodiscard]] Result<void> register_snippet(sqlite3* db);

}  // namespace quorvane::index::internal
