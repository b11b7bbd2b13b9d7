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
#include <utility>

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

// The table's row count and mean token count, as bm25 figures them.
int table_sizes(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_int64& rows,
                double& mean_tokens) {
  sqlite3_int64 tokens = 0;
  int rc = api->xRowCount(fts, &rows);
  if (rc == SQLITE_OK) rc = api->xColumnTotalSize(fts, -1, &tokens);
  if (rc != SQLITE_OK) return rc;
  mean_tokens = static_cast<double>(tokens) / static_cast<double>(rows);
  return SQLITE_OK;
}

// bm25's inverse document frequency of a phrase that `hits` of the table's `rows` rows hold.
double idf_of(sqlite3_int64 rows, sqlite3_int64 hits) {
  double idf =
      std::log((static_cast<double>(rows - hits) + 0.5) / (static_cast<double>(hits) + 0.5));
  if (idf <= 0.0) idf = 1e-6;
  return idf;
}

// One phrase's term of bm25 for a row in which it has the weighted frequency `f` and which
// has `tokens` tokens; 0.0 when the phrase does not occur (f is 0).
double term_of(double idf, double f, int tokens, double mean_tokens) {
  const double length = static_cast<double>(tokens);
  return idf * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * length / mean_tokens)));
}

// The weighted number of times the phrase occurs in the row: what bm25 sums over the row's
// phrase instances.
int weighted_frequency(const Fts5ExtensionApi* api, Fts5Context* fts, int phrase, double& f) {
  constexpr int kWeighted = static_cast<int>(std::size(kColumnWeights));
  f = 0.0;
  Fts5PhraseIter it;
  int column = 0;
  int offset = 0;
  if (int rc = api->xPhraseFirst(fts, phrase, &it, &column, &offset); rc != SQLITE_OK) return rc;
  while (column >= 0) {
    f += column < kWeighted ? kColumnWeights[column] : 1.0;
    api->xPhraseNext(fts, &it, &column, &offset);
  }
  return SQLITE_OK;
}

// The table's sizes and each phrase's idf, as bm25 figures them once per statement.
int prepare(const Fts5ExtensionApi* api, Fts5Context* fts, TopChunks& state) {
  sqlite3_int64 rows = 0;
  if (int rc = table_sizes(api, fts, rows, state.mean_tokens); rc != SQLITE_OK) return rc;
  const int phrases = api->xPhraseCount(fts);
  state.idf.assign(static_cast<std::size_t>(std::max(phrases, 0)), 0.0);
  state.frequency.assign(state.idf.size(), 0.0);
  for (int i = 0; i < phrases; ++i) {
    sqlite3_int64 hits = 0;
    if (int rc = api->xQueryPhrase(fts, i, &hits, count_row); rc != SQLITE_OK) return rc;
    state.idf[static_cast<std::size_t>(i)] = idf_of(rows, hits);
  }
  state.ready = true;
  return SQLITE_OK;
}

// bm25 of the row whose phrase frequencies are in state.frequency, with `tokens` tokens.
double rank_of(const TopChunks& state, int tokens) {
  double score = 0.0;
  for (std::size_t i = 0; i < state.idf.size(); ++i) {
    score += term_of(state.idf[i], state.frequency[i], tokens, state.mean_tokens);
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
  for (std::size_t i = 0; i < state.frequency.size(); ++i) {
    if (int rc = weighted_frequency(api, fts, static_cast<int>(i), state.frequency[i]);
        rc != SQLITE_OK) {
      return rc;
    }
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

// Notes one match of the phrase being walked (the callback of xQueryPhrase, whose context is
// a cursor over that phrase alone).
int note_posting(const Fts5ExtensionApi* api, Fts5Context* fts, void* user) {
  auto& state = *static_cast<WordRanks*>(user);
  const sqlite3_int64 id = api->xRowid(fts);
  if (id < 0 || id >= state.id_limit) {
    state.too_large = true;
    return SQLITE_DONE;  // ends the walk without an error
  }
  double f = 0.0;
  if (state.positions_kept) {
    // The weighted frequency as weighted_frequency figures it, keeping the positions.
    constexpr int kWeighted = static_cast<int>(std::size(kColumnWeights));
    state.occurrences.push_back({static_cast<std::uint32_t>(id),
                                 static_cast<std::uint32_t>(state.phrase_sizes.size() - 1),
                                 static_cast<std::uint32_t>(state.positions.size())});
    Fts5PhraseIter it;
    int column = 0;
    int offset = 0;
    if (int rc = api->xPhraseFirst(fts, 0, &it, &column, &offset); rc != SQLITE_OK) return rc;
    while (column >= 0) {
      f += column < kWeighted ? kColumnWeights[column] : 1.0;
      if (offset < 0 || offset >= (1 << 30) || column > 3) state.positions_kept = false;
      state.positions.push_back(static_cast<std::uint32_t>(column) << 30 |
                                static_cast<std::uint32_t>(offset));
      api->xPhraseNext(fts, &it, &column, &offset);
    }
    if (state.positions.size() > WordRanks::kMaxPositions) state.positions_kept = false;
    if (!state.positions_kept) {
      state.occurrences = {};
      state.positions = {};
    }
  } else if (int rc = weighted_frequency(api, fts, 0, f); rc != SQLITE_OK) {
    return rc;
  }
  const std::uint32_t known = static_cast<std::uint64_t>(id) < state.tokens.size()
                                  ? state.tokens[static_cast<std::size_t>(id)]
                                  : 0;
  int tokens = static_cast<int>(known);
  if (known == 0) {
    if (int rc = api->xColumnSize(fts, -1, &tokens); rc != SQLITE_OK) return rc;
  }
  state.walk.push_back({id, f, tokens});
  return SQLITE_OK;
}

int word_ranks(const Fts5ExtensionApi* api, Fts5Context* fts, WordRanks& state) {
  state.done = true;
  state.phrase_count = api->xPhraseCount(fts);
  if (state.phrase_count > WordRanks::kMaxPhrases) {
    state.too_large = true;
    return SQLITE_OK;
  }
  sqlite3_int64 rows = 0;
  double mean_tokens = 0.0;
  if (int rc = table_sizes(api, fts, rows, mean_tokens); rc != SQLITE_OK) return rc;
  // Phrase by phrase, in the query's order: each chunk's sum then adds the terms in the order
  // bm25 adds them.
  for (int i = 0; i < state.phrase_count; ++i) {
    state.phrase_sizes.push_back(api->xPhraseSize(fts, i));
    state.walk.clear();
    if (int rc = api->xQueryPhrase(fts, i, &state, note_posting); rc != SQLITE_OK) return rc;
    if (state.too_large) return SQLITE_OK;
    state.postings += static_cast<std::int64_t>(state.walk.size());
    state.phrase_matches.push_back(static_cast<std::int64_t>(state.walk.size()));
    const double idf = idf_of(rows, static_cast<sqlite3_int64>(state.walk.size()));
    const std::uint64_t bit = std::uint64_t{1} << i;
    for (const WordRanks::Posting& p : state.walk) {
      const auto at = static_cast<std::size_t>(p.chunk_id);
      if (at >= state.score.size()) {
        const std::size_t size = std::max(at + 1, 2 * state.score.size());
        state.score.resize(size, 0.0);
        state.phrases.resize(size, 0);
      }
      if (state.phrases[at] == 0) state.met.push_back(p.chunk_id);
      state.score[at] += term_of(idf, p.frequency, p.tokens, mean_tokens);
      state.phrases[at] |= bit;
    }
  }
  return SQLITE_OK;
}

void word_ranks_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                         int argc, sqlite3_value** args) {
  auto* state = argc == 1
                    ? static_cast<WordRanks*>(sqlite3_value_pointer(args[0], kWordRanksPointer))
                    : nullptr;
  if (state == nullptr) {
    sqlite3_result_error(ctx, "quorvane_word_ranks: no state bound", -1);
    return;
  }
  int rc = SQLITE_OK;
  if (!state->done) {
    try {
      rc = word_ranks(api, fts, *state);
    } catch (const std::bad_alloc&) {
      rc = SQLITE_NOMEM;
    }
  }
  if (rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, 0);
}

void chunk_tokens_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                           int /*argc*/, sqlite3_value** /*args*/) {
  int tokens = 0;
  if (int rc = api->xColumnSize(fts, -1, &tokens); rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, tokens);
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

void WordRanks::reset(std::size_t keep_bytes) {
  const std::size_t bytes =
      score.capacity() * sizeof(double) + phrases.capacity() * sizeof(std::uint64_t) +
      met.capacity() * sizeof(std::int64_t) + occurrences.capacity() * sizeof(Occurrence) +
      positions.capacity() * sizeof(std::uint32_t) + walk.capacity() * sizeof(Posting);
  if (bytes > keep_bytes) {
    *this = WordRanks{};
    return;
  }
  // Only the met chunks have a sum, so only they need clearing.
  for (std::int64_t id : met) {
    score[static_cast<std::size_t>(id)] = 0.0;
    phrases[static_cast<std::size_t>(id)] = 0;
  }
  met.clear();
  occurrences.clear();
  positions.clear();
  phrase_sizes.clear();
  phrase_matches.clear();
  walk.clear();
  tokens = {};
  id_limit = 0;
  phrase_count = 0;
  postings = 0;
  too_large = false;
  done = false;
  positions_kept = true;
}

Result<void> register_top_chunks(sqlite3* db) {
  fts5_api* api = QV_TRY(fts5_of(db));
  if (int rc =
          api->xCreateFunction(api, "quorvane_top_chunks", nullptr, top_chunks_function, nullptr);
      rc != SQLITE_OK) {
    return std::unexpected(
        Error::sqlite("cannot add the full-text function quorvane_top_chunks", rc));
  }
  for (const auto& [name, function] :
       {std::pair{"quorvane_word_ranks", &word_ranks_function},
        std::pair{"quorvane_chunk_tokens", &chunk_tokens_function}}) {
    if (int rc = api->xCreateFunction(api, name, nullptr, function, nullptr); rc != SQLITE_OK) {
      return std::unexpected(
          Error::sqlite(std::string("cannot add the full-text function ") + name, rc));
    }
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
