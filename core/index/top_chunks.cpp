// The functions of internal/top_chunks.h.
//
// The rank repeats FTS5's bm25 step for step: the same inputs read through the same calls of
// the FTS5 interface and the same floating-point operations in the same order, so that a rank
// figured here is the very double bm25 returns for the row. This file is built without
// contracting multiplications and additions into fused ones (see CMakeLists.txt), which would
// round differently.
#include "core/index/internal/top_chunks.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>

#include "core/index/internal/snippet.h"

namespace quorvane::index::internal {
namespace {

// bm25's constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

int count_row(const Fts5ExtensionApi* /*api*/, Fts5Context* /*fts*/, void* user) {
  ++*static_cast<sqlite3_int64*>(user);
  return SQLITE_OK;
}

// The table's row count and mean token count, and each phrase's idf, as bm25 figures them
// once per statement.
int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, TopChunks& state) {
  sqlite3_int64 rows = 0;
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  state.mean_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
  const int phrases = api->xPhraseCount(fts);
  state.idf.assign(static_cast<std::size_t>(std::max(phrases, 0)), 0.0);
  state.frequency.assign(state.idf.size(), 0.0);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    rc = api->xQueryPhrase(fts, i, &hits, count_row);
    if (rc != SQLITE_OK) return rc;
    double idf =
        std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    state.idf[static_cast<std::size_t>(i)] = idf;
  }
  state.ready = true;
  return SQLITE_OK;
}

// bm25 of the row whose phrase frequencies are in state.frequency, with `tokens` tokens.
double rank_of(const TopChunks& state, int tokens) {
  const double length = static_cast<double>(tokens);
  double score = 0.0;
  for (std::size_t i = 0; i < state.idf.size(); ++i) {
    const double f = state.frequency[i];
    score +=
        state.idf[i] * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / state.mean_tokens)));
  }
  return -1.0 * score;
}

// The heap order: the worst kept chunk on top.
bool heap_order(const RankedChunk& a, const RankedChunk& b) { return ranks_before(a, b); }

int top_chunks(const Fts5ExtensionApi* api, Fts5Context* fts, TopChunks& state) {
  if (!state.ready) {
    if (int rc = prepare(api, fts, state); rc != SQLITE_OK) return rc;
  }
  ++state.matches;
  // The weighted number of times each phrase occurs in the row: what bm25 sums over the
  // row's phrase instances.
  constexpr int kWeighted = static_cast<int>(std::size(kColumnWeights));
  for (std::size_t i = 0; i < state.frequency.size(); ++i) {
    double f = 0.0;
    Fts5PhraseIter it;
    int column = 0;
    int offset = 0;
    int rc = api->xPhraseFirst(fts, static_cast<int>(i), &it, &column, &offset);
    if (rc != SQLITE_OK) return rc;
    while (column >= 0) {
      f += column < kWeighted ? kColumnWeights[column] : 1.0;
      api->xPhraseNext(fts, &it, &column, &offset);
    }
    state.frequency[i] = f;
  }

  const sqlite3_int64 id = api->xRowid(fts);
  const bool full = state.kept.size() >= state.keep;
  const std::uint32_t known = id >= 0 && static_cast<std::uint64_t>(id) < state.tokens.size()
                                  ? state.tokens[static_cast<std::size_t>(id)]
                                  : 0;
  if (full && known != 0) {
    // With the right token count this is the row's rank: when it would not be kept, the
    // row's own count need not be read.
    const RankedChunk guess{rank_of(state, static_cast<int>(known)), id};
    if (!ranks_before(guess, state.kept.front())) return SQLITE_OK;
  }

  int tokens = 0;
  if (int rc = api->xColumnSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  if (known != 0 && known != static_cast<std::uint32_t>(tokens)) state.tokens_disagree = true;
  ++state.ranked;
  const RankedChunk exact{rank_of(state, tokens), id};
  if (!full) {
    state.kept.push_back(exact);
    std::push_heap(state.kept.begin(), state.kept.end(), heap_order);
  } else if (ranks_before(exact, state.kept.front())) {
    std::pop_heap(state.kept.begin(), state.kept.end(), heap_order);
    state.kept.back() = exact;
    std::push_heap(state.kept.begin(), state.kept.end(), heap_order);
  }
  return SQLITE_OK;
}

void top_chunks_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                         int argc, sqlite3_value** args) {
  auto* state = argc == 1
                    ? static_cast<TopChunks*>(sqlite3_value_pointer(args[0], kTopChunksPointer))
                    : nullptr;
  if (state == nullptr || state->keep == 0) {
    sqlite3_result_error(ctx, "quorvane_top_chunks: no state bound", -1);
    return;
  }
  int rc = SQLITE_OK;
  try {
    rc = top_chunks(api, fts, *state);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, 0);
}

void chunk_in_function(sqlite3_context* ctx, int /*argc*/, sqlite3_value** args) {
  const auto* ids = static_cast<const std::vector<std::int64_t>*>(
      sqlite3_value_pointer(args[1], kChunkSetPointer));
  if (ids == nullptr) {
    sqlite3_result_error(ctx, "quorvane_chunk_in: no list bound", -1);
    return;
  }
  sqlite3_result_int(ctx,
                     std::binary_search(ids->begin(), ids->end(),
                                        static_cast<std::int64_t>(sqlite3_value_int64(args[0])))
                         ? 1
                         : 0);
}

}  // namespace

Result<void> register_top_chunks(sqlite3* db) {
  fts5_api* api = QV_TRY(fts5_of(db));
  if (int rc =
          api->xCreateFunction(api, "quorvane_top_chunks", nullptr, top_chunks_function, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(
        Error::sqlite("cannot add the full-text function quorvane_top_chunks", rc));
  }
  if (int rc =
          sqlite3_create_function_v2(db, "quorvane_chunk_in", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                     nullptr, chunk_in_function, nullptr, nullptr, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(Error::sqlite("cannot add the function quorvane_chunk_in", rc));
  }
  return {};
}

}  // namespace quorvane::index::internal
