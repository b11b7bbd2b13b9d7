// Index: the core library's handle on a cortex's index database (`.quorvane/index.sqlite`).
// The database holds only derived data (note metadata, chunks with their full-text rows,
// links, tags, aliases, attachment references, vocabulary terms, vectors, file stamps); every
// row can be rebuilt from the note files, so a database of another schema version, or one
// SQLite finds damaged, is replaced rather than repaired.
//
// Threads: an Index is used by one thread at a time. It has no lock of its own; the facade
// owns it behind its index mutex and every call, including the cache slots, runs under that
// mutex; an Index made by open_reader is used by one search at a time, without that mutex.
// It may move between threads. Two programs may open the same file, each with its own
// Index; they meet only through SQLite's write-ahead journal, its 5 s busy time-out and the
// data version.
//
// The queries (search, note queries, graph, passages, vectors) live in further .cpp files of
// this module and reach the connection through database() and the caches through the slots.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "core/cortex/cortex.h"
#include "core/error/error.h"
#include "core/index/checkpoint.h"
#include "core/index/database.h"
#include "core/index/note_summary.h"
#include "core/index/vector_cache.h"

namespace quorvane {
struct FileStamp;  // core/cortex/cortex.h
}  // namespace quorvane

namespace quorvane::index {

// The cache entries, defined by the code that builds them (vectors, graph).
struct TermVectors;
struct CachedGraph;

// Vector store, semantic search and fusion records (vectors.h, semantic.h, search_types.h).
struct ChunkToEmbed;
struct ChunkVector;
struct TermVector;
struct QueryTermVector;
struct RelatedTerm;
struct SearchQuery;
struct SearchHit;
struct PreparedNote;  // prepared_note.h

// One cache entry tagged with the data version it was built at. The data version moves only
// when another connection commits, so this program's own writes clear the slots they make
// stale (see Index). Entries are immutable and shared: a reader keeps its entry alive while a
// newer one replaces it.
template <class T>
class CacheSlot {
 public:
  // The entry when it was built at this data version; null when empty or stale.
  std::shared_ptr<const T> get(std::int64_t data_version) const {
    return value_ && data_version_ == data_version ? value_ : nullptr;
  }
  void put(std::int64_t data_version, std::shared_ptr<const T> value) {
    data_version_ = data_version;
    value_ = std::move(value);
  }
  void clear() { value_.reset(); }
  bool empty() const { return value_ == nullptr; }

 private:
  std::int64_t data_version_ = 0;
  std::shared_ptr<const T> value_;
};

// What the rescan knows of the stored notes (stored_notes.h).
struct StoredNotes;

// A parameter of Index::summaries; nullptr binds NULL.
using SqlParam = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

// Whether a cortex-relative path still names a note file. The index never looks at the disk
// itself: the facade passes a test backed by the cortex.
using PathExists = std::function<bool(std::string_view rel_path)>;

// Whether the text being indexed is still what the note's file holds. Asked once the note's
// rows are written and before they are kept, so with the database's write lock held: no other
// program can store this note's rows between the answer and the commit. The index never looks
// at the disk itself; the facade passes a test backed by the cortex.
using StillCurrent = std::function<bool()>;

// How a write transaction meets another program's writer. Timeout: SQLite's 5 s busy time-out,
// then "database is locked". WhileOthersCommit: each time the time-out passes while another
// program committed something, try again after a short pause; fail only when nothing was
// committed anywhere for a whole time-out. For long runs of writes that several programs make
// at once (the first scans of programs opening one cortex together).
enum class BusyWait { Timeout, WhileOthersCommit };

// Runs step() (a Result<void>-returning write) and, as BusyWait::WhileOthersCommit describes,
// tries again while it fails with SQLITE_BUSY and the database's data version moves between
// attempts. step must be safe to repeat after a busy failure.
template <class Step>
[[nodiscard]] Result<void> retry_while_others_commit(Database& db, Step&& step);

class Index {
 public:
  // Opens the database file at `path`, creating it when missing, and prepares it: busy
  // time-out, pragmas (WAL, synchronous NORMAL, page cache, foreign keys), schema version
  // check (another stored version drops every table), schema, alias backfill. A file that
  // SQLite reports as not a database or as corrupt is renamed aside
  // ("<path>.corrupt-<UTC time stamp>"), one line goes to standard error, and an empty index
  // is created in its place: the index is derived data and never keeps a cortex from opening.
  // A folder found at `path` is moved aside the same way. When preparing the file fails
  // because the disk is full, or because its folder cannot be written (a read-only mount),
  // the file is opened for reading only (one line on standard error): reads answer from what
  // it holds and every write fails until the next open.
  // Any other failure is a Sqlite error and no Index is made.
  [[nodiscard]] static Result<std::unique_ptr<Index>> open(const std::string& path);

  // Another Index on the existing database file at path, for reading on a thread of its own
  // while the writer's Index is used elsewhere: no schema work, every write refused
  // (query_only), its own caches. Each statement reads the latest commit. A Sqlite error when
  // the file cannot be opened.
  [[nodiscard]] static Result<std::unique_ptr<Index>> open_reader(const std::string& path);

  // Whether an error is SQLite's report of a damaged file (corrupt, or not a database). Such
  // damage may show only when a statement first touches the damaged pages, long after open.
  static bool is_damage(const Error& error);

  // Whether an error says the disk is full: SQLite's SQLITE_FULL (which the database layer
  // also gives an I/O error caused by ENOSPC), or an Io error with ENOSPC or EDQUOT.
  static bool is_disk_full(const Error& error);

  // Whether open fell back to reading only because the disk was full. Every write then fails
  // with SQLite's "attempt to write a readonly database"; open the file again once there is
  // room.
  bool read_only() const { return read_only_; }
  // Whether an error is SQLite's refusal to write a database opened for reading only.
  static bool is_read_only_refusal(const Error& error);
  // The Sqlite error "the disk is full ({what})", which is_disk_full recognises.
  static Error disk_full(std::string_view what);

  // Whether the process cannot create files in folder because the folder is read-only (a
  // read-only mount, or no write permission). False when it can, or the folder is missing.
  static bool folder_is_read_only(const std::filesystem::path& folder);
  // Io (EROFS) "the cortex's data folder (.quorvane) is read-only, so nothing in this cortex
  // can be changed", which is_read_only_folder recognises. open gives it when the folder of
  // the file cannot be written and holds no current index to read.
  static Error read_only_folder();
  static bool is_read_only_folder(const Error& error);

  // What open does with a file it finds damaged, for damage found later: renames the file and
  // its journals aside, prints the one line, and opens an empty index in its place. The
  // caller must have dropped its Index on the file first. cause is returned when the file
  // cannot be moved; a failure to open the new file is a Sqlite error.
  [[nodiscard]] static Result<std::unique_ptr<Index>> replace_damaged(const std::string& path,
                                                                      const Error& cause);

  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;
  // Closes the connection; writes nothing.
  ~Index();

  // Whether the database has a table of that name.
  [[nodiscard]] Result<bool> table_exists(std::string_view name);

  // SQLite's data version: it changes when another connection commits to the file and stays
  // the same across this connection's own commits.
  [[nodiscard]] Result<std::int64_t> data_version();

  // True while the database still owes notes their `aliases` rows (a version-5 database made
  // before that table existed). While set, index_note rewrites the aliases of unchanged notes.
  bool needs_alias_backfill() const { return needs_alias_backfill_; }
  // Ends a pending backfill; called by the rescan after the whole cortex was indexed. Does
  // nothing when none is pending.
  [[nodiscard]] Result<void> finish_alias_backfill();

  // Runs `work(*this)` in one transaction, begun with BEGIN IMMEDIATE so that waiting for
  // another program's writer falls under the busy time-out. Commits when the work succeeds;
  // rolls back and returns the work's error when it fails, and rolls back when the commit
  // itself fails, so the connection never stays inside the transaction. `work` returns a
  // Result. Savepoints of index_note and remove nest inside.
  template <class F>
  auto batch(F&& work) -> std::invoke_result_t<F, Index&>;
  // batch, with the begin waiting as `wait` says (work runs once, after the begin succeeded).
  template <class F>
  auto batch(BusyWait wait, F&& work) -> std::invoke_result_t<F, Index&>;

  // Writes one note (cortex-relative path, whole text) into the index: metadata, chunks and
  // their full-text rows, links, tags, aliases, attachment references and vocabulary terms,
  // all in one savepoint that replaces every row the note had. Returns false without writing
  // anything when the stored digest for the path equals the text's SHA-256 digest (except
  // that a pending alias backfill rewrites the note's aliases); true when the rows were
  // written, which also deletes the path's file stamp.
  //
  // A declared id held by another path stays with that path while `holder_exists` says its
  // file is still there; this note is then indexed under its path-derived "p_" id, so neither
  // note disappears. When the holder's file is gone, this note takes the id and the holder's
  // rows are removed. A failure rolls the savepoint back: the previous rows, the stamp and
  // the caches stay as they were.
  //
  // With still_current, rows written for a text that the file no longer holds are rolled
  // back and the result is the error that is_stale recognises: the caller reads the file
  // again. So a note's stored rows never go back to an older text than another program
  // stored meanwhile.
  [[nodiscard]] Result<bool> index_note(std::string_view path, std::string_view text,
                                        const PathExists& holder_exists,
                                        const StillCurrent& still_current = {});

  // index_note for a note prepared beforehand (prepare_note, any thread): the same rows and
  // the same answer.
  [[nodiscard]] Result<bool> index_prepared(const PreparedNote& note,
                                            const PathExists& holder_exists,
                                            const StillCurrent& still_current = {});

  // Whether an error is index_note's answer for a text that is no longer the file's.
  static bool is_stale(const Error& error);

  // Whether a note is stored under the path.
  [[nodiscard]] Result<bool> has_path(std::string_view path);

  // A fresh build: the rescan of an index that holds no note. When the index has no note,
  // deletes every file stamp, sets the mode and returns true; otherwise returns false. In the
  // mode, index_note and index_prepared skip the lookups of the note's own path, so the caller
  // must give each path at most once until end_fresh_build. The mode ends by itself when
  // another connection commits (its notes may share paths with ours).
  //
  // While the mode lasts the write-ahead journal is not copied back into the database after
  // each commit, the page cache is larger (a build commits many runs that touch the same
  // pages again), and the indexes that no constraint needs are dropped. end_fresh_build
  // creates those indexes again (as every open does when they are missing, so a build cut
  // short by a crash gets them back), copies the journal back once and restores the settings.
  // The full-text table does no merging of its segments during the build; a build marked
  // complete (complete_fresh_build) merges them all into one at its end, so the saves after a
  // first scan do not meet the merges of the build's many segments one by one. Merging is on
  // again after end_fresh_build, and the next open turns it back on after a crash.
  [[nodiscard]] Result<bool> begin_fresh_build();
  void complete_fresh_build() { fresh_build_complete_ = true; }
  void end_fresh_build();
  bool fresh_build() const { return fresh_build_; }

  // Deletes the note stored under the path with all its rows and its file stamp, in one
  // savepoint. A path that is not indexed is no error (a stray stamp is still deleted).
  [[nodiscard]] Result<void> remove(std::string_view path);

  // ---- Note queries (queries.cpp). Plain reads; every value is bound as a parameter.

  // Runs a query that selects kSummaryColumns and reads every row with summary_row, in the
  // query's order. Prepared afresh each call. The first row that fails to read fails the
  // call (no partial list); a parameter count that differs from the statement's is an error.
  [[nodiscard]] Result<std::vector<NoteSummary>> summaries(std::string_view sql,
                                                           std::string_view param);
  [[nodiscard]] Result<std::vector<NoteSummary>> summaries(std::string_view sql,
                                                           std::span<const SqlParam> params);
  // The note whose id or path equals key exactly; none when there is none.
  [[nodiscard]] Result<std::optional<NoteSummary>> find(std::string_view key);
  // The note a wiki link named `name` designates (its link key): a title match wins over a
  // file-name match, then the smallest path. None when no note has the key.
  [[nodiscard]] Result<std::optional<NoteSummary>> find_by_name(std::string_view name);
  // The notes of a folder class whose effective status equals status exactly, by path.
  // Never attachments.
  [[nodiscard]] Result<std::vector<NoteSummary>> with_status(Folder folder,
                                                             std::string_view status);
  // The notes the note links to, and those linking to it: each listed once, by title
  // (equal titles in no particular order), never the note itself, never attachments.
  [[nodiscard]] Result<std::vector<NoteSummary>> outgoing(std::string_view note_id);
  [[nodiscard]] Result<std::vector<NoteSummary>> backlinks(std::string_view note_id);
  // The note's tags in the order indexing stored them; empty for an unknown note.
  [[nodiscard]] Result<std::vector<std::string>> tags_of(std::string_view note_id);
  // The paths of all notes whose file-name key or title key equals key, in no order.
  [[nodiscard]] Result<std::vector<std::string>> paths_with_key(std::string_view key);

  // ---- Agent-memory queries (agent_queries.cpp).

  // The highest decision number among the indexed notes of the decisions folder (sub-folders
  // included), read from each file name by decision_number; 0 when none has one. Notes not
  // indexed yet do not count.
  [[nodiscard]] Result<std::uint32_t> max_decision_number();
  // The notes outside assets/ (of one folder class when given), most recently updated first:
  // by the updated text, else the created text, else "", descending; equal keys in no
  // particular order. k notes, at least 1 and at most kMaxRecent. An assets folder lists
  // nothing.
  [[nodiscard]] Result<std::vector<NoteSummary>> recent(std::optional<Folder> folder,
                                                        std::size_t k);
  static constexpr std::size_t kMaxRecent = 200;

  // ---- File stamps for the rescan (file_stamps.cpp).

  // The stored stamps that still describe the indexed text: a stamp counts only while its
  // note row has the digest it had when the stamp was written.
  [[nodiscard]] Result<std::unordered_map<std::string, FileStamp>> stamps();
  // Stamps the note stored under path with the digest it has now; writes nothing when no
  // note has that path.
  [[nodiscard]] Result<void> set_stamp(std::string_view path, std::int64_t mtime_ns,
                                       std::int64_t size);
  // The paths of all indexed notes.
  [[nodiscard]] Result<std::vector<std::string>> paths();
  // stamps() and paths() measured against a listing of the cortex, from one plain pass over
  // each table: which listed files are unchanged, and which notes vanished.
  [[nodiscard]] Result<StoredNotes> stored_notes(std::span<const Cortex::ListedNote> listed);

  // The connection, for the queries of this module.
  Database& database() { return db_; }

  // Up to `count` further connections to the same file, for reading on other threads while
  // the caller holds the index: opened on first use and kept, each refusing writes. Empty for
  // an index not kept in a file. Each connection reads its own snapshot, so only statements
  // whose result may come from a moment later use them. Failing to open one is a Sqlite error.
  [[nodiscard]] Result<std::span<Database>> readers(std::size_t count);

  // What the keyword search found out about the query texts it ran: whether each matches
  // enough chunks to be searched in ranges at once, and when that was found (search.cpp).
  struct MatchCountNote {
    bool many = false;
    std::chrono::steady_clock::time_point at;
  };
  std::unordered_map<std::string, MatchCountNote>& keyword_match_notes() {
    return keyword_match_notes_;
  }

  // The token count of every chunk's full-text row by chunk id, as the keyword search last
  // read them (search.cpp), for choosing the best chunks of a common word without reading each
  // match's count. Valid while the data version stays `data_version`; this Index's own
  // full-text writes forget the counts of the chunks they write (0 stands for unknown), and
  // after many of them the whole copy is dropped to be read again.
  struct ChunkTokenCounts {
    std::vector<std::uint32_t> counts;
    std::int64_t data_version = 0;
    bool loaded = false;
    std::size_t forgotten = 0;

    void forget(std::int64_t chunk_id) {
      if (!loaded) return;
      if (chunk_id >= 0 && static_cast<std::uint64_t>(chunk_id) < counts.size()) {
        counts[static_cast<std::size_t>(chunk_id)] = 0;
      }
      if (++forgotten > counts.size() / 8 + 256) drop();
    }
    void drop() {
      counts = {};
      loaded = false;
      forgotten = 0;
    }
  };
  ChunkTokenCounts& chunk_token_counts() { return chunk_token_counts_; }

  // The in-memory caches. Writes through this Index clear the slots they make stale, right
  // after their commit: note writes and removals clear the graph and mark the chunks they
  // deleted in the chunk-vector cache, which updates just those rows at its next read.
  ChunkVectorCache& chunk_vector_cache() { return chunk_vectors_; }
  CacheSlot<TermVectors>& term_vector_cache() { return term_vectors_; }
  CacheSlot<CachedGraph>& graph_cache() { return graph_; }

  // ---- Vector store (vectors.cpp). Vectors are written in one deferred transaction per
  // call; a failure rolls the whole call back and leaves the caches as they were.

  // Records the embedder's model identity. When it differs from the stored one (or none is
  // stored), every chunk vector and term vector is discarded and the identity stored, in one
  // transaction, and true is returned; false when it was already recorded.
  [[nodiscard]] Result<bool> set_embedding_model(std::string_view model_id);
  // Up to limit chunks without a vector whose id is greater than after (any id when none), in
  // ascending id order, each with its model input text ("{heading_path}\n\n{text}").
  [[nodiscard]] Result<std::vector<ChunkToEmbed>> chunks_to_embed_after(
      std::size_t limit, std::optional<std::int64_t> after);
  // The chunks among chunk_ids that exist and lack a vector, in the order given, each with its
  // model input text; ids of chunks deleted or embedded meanwhile are left out.
  [[nodiscard]] Result<std::vector<ChunkToEmbed>> chunks_to_embed(
      std::span<const std::int64_t> chunk_ids);
  // Stores each vector whose chunk still exists and still holds exactly the text that was
  // embedded; returns how many were stored. A chunk deleted or rewritten since it was fetched
  // gets nothing and stays pending.
  [[nodiscard]] Result<std::size_t> store_vectors(std::span<const ChunkVector> items);
  // Every vocabulary term without a vector, in the database's text order.
  [[nodiscard]] Result<std::vector<std::string>> terms_to_embed();
  // Stores each term's vector; a term that no longer exists is skipped.
  [[nodiscard]] Result<void> store_term_vectors(std::span<const TermVector> items);
  // The cached copies of all chunk and term vectors: rebuilt when the data version moved or
  // this Index's own writes emptied them; the chunk vectors updated in place of a rebuild
  // for the chunks this Index's own writes touched. Shared; never changed while shared.
  [[nodiscard]] Result<std::shared_ptr<const Vectors>> chunk_vectors();
  [[nodiscard]] Result<std::shared_ptr<const TermVectors>> term_vectors();

  // ---- Related terms and the fused search (semantic.cpp, fusion.cpp).

  // The vocabulary terms whose vectors lie close (similarity at least 0.82) to those of the
  // question's terms, best first, at most 8; empty for no input or no term vectors.
  [[nodiscard]] Result<std::vector<RelatedTerm>> related_terms(
      std::span<const QueryTermVector> query_terms);
  // The ranked search: the keyword list alone when the related-term and semantic lists are
  // empty, else the three lists fused by weighted reciprocal rank; filtered by min_relevance
  // and cut to the clamped limit. A database failure of any list fails it.
  [[nodiscard]] Result<std::vector<SearchHit>> search_expanded(
      const SearchQuery& query, std::optional<std::span<const float>> question,
      std::span<const RelatedTerm> related);
  // search_expanded with its keyword list found beforehand (keyword_list, possibly on another
  // Index of the same file): the same result when no commit came between.
  [[nodiscard]] Result<std::vector<SearchHit>> search_expanded_with(
      const SearchQuery& query, std::vector<SearchHit> keyword,
      std::optional<std::span<const float>> question, std::span<const RelatedTerm> related);
  // The keyword list of search_expanded: the hits of fts_query(query.text) with its pool;
  // empty, without a statement, when the question has no word.
  [[nodiscard]] Result<std::vector<SearchHit>> keyword_list(const SearchQuery& query);
  // ---- End of vector store, related terms and fused search.

 private:
  Index(Database db, bool needs_alias_backfill, bool read_only = false)
      : db_(std::move(db)), needs_alias_backfill_(needs_alias_backfill), read_only_(read_only) {
    checkpoint_.install(db_.handle());
  }

  [[nodiscard]] static Result<std::unique_ptr<Index>> open_once(const std::string& path);
  [[nodiscard]] Result<bool> backfill_aliases(std::string_view path,
                                              const std::vector<std::string>& aliases);
  [[nodiscard]] Result<bool> write_prepared(const PreparedNote& note, const StillCurrent& still_current,
                                            const PathExists& holder_exists, bool digest_checked);
  // The full-text rows a batch defers to its end (see index_note.cpp).
  [[nodiscard]] Result<void> write_pending_full_text();
  void discard_pending_full_text();
  void forget_pending_full_text(const std::vector<std::int64_t>& chunk_ids);
  // Inside batch(): leaves fresh-build mode when another connection committed since it began.
  [[nodiscard]] Result<void> check_fresh_build();

  struct PendingFullTextRow {
    std::int64_t chunk_id;
    std::string text;
    std::string title;
    std::string heading_path;
  };

  Database db_;
  // Declared after db_, so its thread is done before the connection closes.
  BackgroundCheckpoint checkpoint_;
  std::vector<Database> readers_;
  std::unordered_map<std::string, MatchCountNote> keyword_match_notes_;
  ChunkTokenCounts chunk_token_counts_;
  ChunkVectorCache chunk_vectors_;
  CacheSlot<TermVectors> term_vectors_;
  CacheSlot<CachedGraph> graph_;
  bool needs_alias_backfill_ = false;
  // Opened for reading only on a full disk (see open). Constant after construction.
  const bool read_only_ = false;
  // Vocabulary terms this connection knows to be in `terms`, so that index_note inserts only
  // the terms it has not seen: a note brings a few hundred terms and almost all of them are
  // already stored, and a first scan otherwise spends a fifth of its time re-inserting them.
  // Terms are never deleted while the database lives, so an entry stays true until a rollback
  // undoes its insert (batch and index_note clear or skip it then) or another connection
  // commits (the data version moves; it might have rebuilt the database). Bounded by
  // kMaxStoredTerms.
  std::unordered_set<std::string> stored_terms_;
  std::int64_t stored_terms_version_ = -1;
  // Set while a batch runs: note writes queue their full-text rows here, and the batch writes
  // them before it commits.
  bool full_text_deferred_ = false;
  std::vector<PendingFullTextRow> pending_full_text_;
  std::unordered_set<std::int64_t> pending_full_text_ids_;
  bool fresh_build_ = false;
  bool fresh_build_settings_ = false;  // the journal and cache settings of the mode are on
  bool fresh_build_indexes_dropped_ = false;  // the secondary indexes wait for the mode's end
  bool fresh_build_complete_ = false;         // every note of the build is written
  std::int64_t fresh_build_version_ = 0;
};

// The number a decision note's path carries: the part of its file name (the last "/" part)
// before the first "-", or the whole name when it has none, read as an optional "+" and
// decimal digits up to 4294967295. None for an empty name or part, any other character, or
// a larger value. Pure.
std::optional<std::uint32_t> decision_number(std::string_view path);

// The deletion steps of remove without a savepoint of their own and without touching the
// caches: the path's file stamp, then the note's full-text rows (by chunk id: no trigger ties
// them to chunks), then its `notes` row, whose cascade removes chunks, chunk vectors, links,
// tags, aliases and attachment references. Runs inside the caller's savepoint.
[[nodiscard]] Result<void> delete_note(Database& db, std::string_view path);

// Inserts one `aliases` row per alias, in order, for the note stored under the path; nothing
// when no note has that path.
[[nodiscard]] Result<void> insert_aliases(Database& db, std::string_view path,
                                          const std::vector<std::string>& aliases);

namespace internal {
// Whether the error is SQLite's "database is locked" (another connection holds the lock).
bool is_busy(const Error& error);
// SQLite's data version of the connection; none when it cannot be read.
std::optional<std::int64_t> data_version_of(Database& db);
// Sleeps a short, growing, slightly random pause before attempt number `attempt` (from 1).
void busy_pause(int attempt);
}  // namespace internal

template <class Step>
Result<void> retry_while_others_commit(Database& db, Step&& step) {
  std::optional<std::int64_t> seen = internal::data_version_of(db);
  for (int attempt = 1;; ++attempt) {
    Result<void> result = step();
    if (result || !internal::is_busy(result.error())) return result;
    // A whole busy time-out passed. Someone else's commit in that time means the writers are
    // taking turns and this one only lost the race so far.
    const std::optional<std::int64_t> now = internal::data_version_of(db);
    if (!now || !seen || *now == *seen) return result;
    seen = now;
    internal::busy_pause(attempt);
  }
}

template <class F>
auto Index::batch(F&& work) -> std::invoke_result_t<F, Index&> {
  return batch(BusyWait::Timeout, std::forward<F>(work));
}

template <class F>
auto Index::batch(BusyWait wait, F&& work) -> std::invoke_result_t<F, Index&> {
  std::optional<Transaction> begun;
  auto begin = [&]() -> Result<void> {
    auto transaction = Transaction::begin(db_, TransactionMode::Immediate);
    if (!transaction) return std::unexpected(std::move(transaction).error());
    begun.emplace(std::move(*transaction));
    return {};
  };
  if (auto started = wait == BusyWait::WhileOthersCommit ? retry_while_others_commit(db_, begin)
                                                         : begin();
      !started) {
    return std::unexpected(std::move(started).error());
  }
  std::optional<Transaction>& transaction = begun;
  if (auto checked = check_fresh_build(); !checked) {
    return std::unexpected(std::move(checked).error());
  }
  full_text_deferred_ = true;
  auto result = std::forward<F>(work)(*this);
  full_text_deferred_ = false;
  if (!result) {
    discard_pending_full_text();
    stored_terms_.clear();  // The rollback may undo terms the work inserted.
    return result;          // The transaction's destructor rolls back.
  }
  if (auto written = write_pending_full_text(); !written) {
    discard_pending_full_text();
    stored_terms_.clear();
    return std::unexpected(std::move(written).error());
  }
  if (auto committed = transaction->commit(); !committed) {
    stored_terms_.clear();
    return std::unexpected(std::move(committed).error());
  }
  return result;
}

}  // namespace quorvane::index
