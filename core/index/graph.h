// The note graph of a cortex as the index sees it: one node per note outside assets/, one
// edge per linked pair of notes, built from the index tables and cached until the database
// changes under another connection, this index writes a note, or the UTC day changes. Also
// the tag counts over the graph and the attachment nodes the graph home adds.
//
// Every function here uses the index's connection and its graph cache slot, so it runs under
// the facade's index lock like every use of Index. The records: graph_types.h.
#pragma once

#include <vector>

#include "core/error/error.h"
#include "core/index/graph_types.h"
#include "core/index/index.h"

namespace quorvane::index {

// Builds the note graph from the tables, without attachment nodes and without the cache.
// Nodes come in path order (byte-wise); an edge joins a linking note to every note whose
// file-name key or title key equals the link's key, once per ordered pair, self-links
// dropped; edges are ordered by source path, then target path. Links that name no note and
// rows of notes under assets/ add nothing. A failed statement or a damaged text column is a
// Sqlite error.
[[nodiscard]] Result<Graph> build_graph(Index& index);

// The graph of the cache entry when it was built at the current data version on today's UTC
// date, else a freshly built graph that then replaces the entry. A failed build leaves the
// entry as it was.
[[nodiscard]] Result<Graph> graph(Index& index);

// The tags of the current graph (shared with graph()) with the number of nodes that carry
// each, a node counted once per tag; highest count first, then tag in byte order.
[[nodiscard]] Result<std::vector<TagCount>> tag_counts(Index& index);

// Adds to `g` one node per attachment that its notes refer to and that `exists` finds, and
// one edge from each referring note to it. Attachment nodes follow the note nodes in path
// order, with the id "asset:" + path; references from notes that are not nodes of `g` are
// skipped. `exists` is asked at most once per distinct path. A failed statement is a Sqlite
// error and leaves `g` unchanged.
[[nodiscard]] Result<void> add_assets(Index& index, Graph& g, const PathExists& exists);

}  // namespace quorvane::index
